/*
 * Builds the two panels from frames, labels and a table, and fills them from the QVariant maps
 * handed to them. Fixed texts on labels and buttons are tagged with a translation key when they
 * are created, so a later retranslate can look them up again while the shown data, which carries
 * no tag, is left alone. The refresh buttons and the period combo fetch nothing: they emit
 * signals, and new data comes in through update_profile or update_rankings. The ranking panel
 * keeps the chosen period in period_, which both of its signals carry.
 */
#include "ui/rankings/rankings_panels.h"
#include "app/translations.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "ui/history/job_row_format.h"
#include "ui/resource_paths.h"

namespace halv {

namespace {

// The selector matches the object name that styled_frame sets. QLabel derives from QFrame, so a
// plain QFrame selector would draw this border and padding around the labels inside the frame too.
const QString kFrameStyle = QStringLiteral(
    "QFrame#RankFrame { background-color: #1e1e1e; border: 1px solid #333; border-radius: 8px; padding: 15px; }");
const QString kButtonStyle = QStringLiteral(
    "QPushButton { background-color: #2196F3; color: white; border: none; padding: 8px; border-radius: 4px; }"
    "QPushButton:hover { background-color: #1976D2; }");

// A label or button whose text is looked up again by retranslate_keyed.
template <class Widget>
Widget* keyed(Widget* widget, const char* key, const char* polish) {
  // The key and the Polish fallback stay on the widget as dynamic properties, which is where
  // retranslate_keyed finds them. A widget without tr_key is skipped there and keeps its text.
  widget->setProperty("tr_key", QString::fromLatin1(key));
  widget->setProperty("tr_default", QString::fromUtf8(polish));
  widget->setText(get_tr(QString::fromLatin1(key), QString::fromUtf8(polish)));
  return widget;
}

// Walks all descendants, not just direct children, but leaves root itself out. A key on a widget
// that is neither a label nor a button has no effect.
void retranslate_keyed(QWidget* root) {
  for (QWidget* w : root->findChildren<QWidget*>()) {
    const QString key = w->property("tr_key").toString();
    if (key.isEmpty()) continue;
    const QString text = get_tr(key, w->property("tr_default").toString());
    if (auto* label = qobject_cast<QLabel*>(w))
      label->setText(text);
    else if (auto* button = qobject_cast<QAbstractButton*>(w))
      button->setText(text);
  }
}

// The labels belong to owner, but the returned layout has no parent yet, so the caller must add it
// to its own layout. RankingsPanel first appends its period combo, which the closing stretch
// pushes to the right edge.
QHBoxLayout* title_row(QWidget* owner, const QString& icon_file, const char* key, const char* polish,
                       const QString& colour) {
  auto* row = new QHBoxLayout();
  auto* icon = new QLabel(owner);
  const QPixmap pixmap(get_icons_path() + QLatin1Char('/') + icon_file);
  // A missing or unreadable picture leaves the icon label empty; the title still appears.
  if (!pixmap.isNull()) icon->setPixmap(pixmap.scaled(28, 28, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  auto* label = keyed(new QLabel(owner), key, polish);
  label->setFont(QFont(QStringLiteral("Segoe UI"), 14, QFont::Bold));
  label->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
  row->addWidget(icon);
  row->addWidget(label);
  row->addStretch();
  return row;
}

QFrame* styled_frame(QWidget* owner) {
  auto* f = new QFrame(owner);
  f->setObjectName(QStringLiteral("RankFrame"));
  f->setStyleSheet(kFrameStyle);
  return f;
}

// A missing key and a null value both give the dash, while an empty string counts as present and
// is shown empty.
QString value_text(const QVariantMap& m, const char* key) {
  const QVariant v = m.value(QLatin1String(key));
  return !v.isValid() || v.isNull() ? QStringLiteral("—") : v.toString();
}

}  // namespace

ProfilePanel::ProfilePanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ProfilePanel"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(10);
  layout->addLayout(title_row(this, QStringLiteral("appearance.png"), "rankings_panel.profile_title", "Profil Kierowcy",
                              QStringLiteral("#4CAF50")));
  auto* frame = styled_frame(this);
  auto* grid = new QGridLayout(frame);
  grid->setSpacing(10);
  name_value = new QLabel(QStringLiteral("—"), frame);
  name_value->setStyleSheet(QStringLiteral("color: #fff; font-size: 18px; font-weight: bold;"));
  id_value = new QLabel(QStringLiteral("—"), frame);
  id_value->setStyleSheet(QStringLiteral("color: #888;"));
  email_value = new QLabel(QStringLiteral("—"), frame);
  email_value->setStyleSheet(QStringLiteral("color: #888;"));
  const QStringList captions = {QString(), QStringLiteral("ID:"), QStringLiteral("Email:")};
  const QList<QLabel*> values = {name_value, id_value, email_value};
  // Only row 0 has a translated caption; the empty first entry of captions just keeps its indexes
  // in step with values. "ID:" and "Email:" carry no key and stay the same on a language change.
  for (int i = 0; i < 3; ++i) {
    grid->addWidget(i == 0 ? keyed(new QLabel(frame), "rankings_panel.name", "Nazwa:") : new QLabel(captions[i], frame),
                    i, 0);
    grid->addWidget(values[i], i, 1);
  }
  layout->addWidget(frame);
  refresh_button = keyed(new QPushButton(this), "rankings_panel.refresh_data", "Odśwież dane");
  refresh_button->setStyleSheet(kButtonStyle);
  connect(refresh_button, &QPushButton::clicked, this, &ProfilePanel::refresh_requested);
  layout->addWidget(refresh_button);
  layout->addStretch();
}

void ProfilePanel::update_profile(const QVariantMap& profile) {
  // An empty map leaves the previous profile on screen, whereas update_rankings clears its table
  // for one.
  if (profile.isEmpty()) return;
  name_value->setText(value_text(profile, "display_name"));
  // Presence decides, not content: a user_id that is there but null shows the dash, and driver_id
  // is not tried.
  id_value->setText(profile.contains(QStringLiteral("user_id")) ? value_text(profile, "user_id")
                                                                : value_text(profile, "driver_id"));
  email_value->setText(value_text(profile, "email"));
}

RankingsPanel::RankingsPanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("RankingsPanel"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(10);
  auto* row =
      title_row(this, QStringLiteral("stats.png"), "rankings_panel.title", "Rankingi", QStringLiteral("#FFD700"));
  period_combo = new QComboBox(this);
  // Two blank items reserve the positions that retranslate names later; index 0 is monthly,
  // matching the initial period_. The combo's change signal is connected at the end of the
  // constructor, so nothing done here emits period_changed.
  period_combo->addItems({QString(), QString()});
  period_combo->setCurrentIndex(0);
  row->addWidget(period_combo);
  layout->addLayout(row);

  auto* own = styled_frame(this);
  auto* own_grid = new QGridLayout(own);
  own_grid->addWidget(keyed(new QLabel(own), "rankings_panel.own_rank", "Twój ranking:"), 0, 0);
  my_rank_value = new QLabel(QStringLiteral("—"), own);
  my_rank_value->setStyleSheet(QStringLiteral("color: #FFD700; font-size: 24px; font-weight: bold;"));
  own_grid->addWidget(my_rank_value, 0, 1);
  layout->addWidget(own);

  auto* list_frame = styled_frame(this);
  auto* list_layout = new QVBoxLayout(list_frame);
  // The column count is fixed here; update_rankings changes only the number of rows and fills
  // columns 0 to 4 in the order of the header labels.
  table = new QTableWidget(0, 5, list_frame);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setMaximumHeight(400);
  table->verticalHeader()->setVisible(false);
  table->setStyleSheet(QStringLiteral(
      "QTableWidget { background-color: #2a2a2a; border: 1px solid #444; border-radius: 4px; color: white; }"
      "QTableWidget::item { padding: 5px; }"
      "QHeaderView::section { background-color: #333; color: white; padding: 5px; border: none; }"));
  list_layout->addWidget(table);
  layout->addWidget(list_frame);

  refresh_button = keyed(new QPushButton(this), "rankings_panel.refresh", "Odśwież");
  refresh_button->setStyleSheet(kButtonStyle);
  // period_ is read at the click, so the signal carries the period selected at that moment.
  connect(refresh_button, &QPushButton::clicked, this, [this] { emit refresh_requested(period_); });
  layout->addWidget(refresh_button);
  layout->addStretch();
  // Gives the combo items and column headers their first texts, so both widgets must exist before
  // this call.
  retranslate();

  // By position: the items' texts follow the language.
  connect(period_combo, &QComboBox::currentIndexChanged, this, [this](int index) {
    // Stored before the signal goes out, so a handler that asks current_period() gets the new
    // value. An index other than 1, including -1 for no selection, counts as monthly.
    period_ = index == 1 ? QStringLiteral("yearly") : QStringLiteral("monthly");
    emit period_changed(period_);
  });
}

void RankingsPanel::update_rankings(const QVariantMap& rankings, std::optional<qint64> my_rank) {
  // Going to zero rows deletes the old items but keeps the column headers. For an empty map the
  // method ends right after this, and my_rank_value keeps its earlier text.
  table->setRowCount(0);
  if (rankings.isEmpty()) return;
  const QVariantList entries = rankings.value(QStringLiteral("entries")).toList();
  table->setRowCount(static_cast<int>(entries.size()));
  for (int r = 0; r < entries.size(); ++r) {
    const QVariantMap e = entries.at(r).toMap();
    const QVariant rank_v = e.value(QStringLiteral("rank"));
    bool rank_ok = false;
    // Without a rank the place in the list counts: the third entry (r = 2) gets 3. A rank that is
    // not a number, such as "abc", converts to 0 with rank_ok false; its text is still shown, but
    // the check below keeps that 0 from being coloured as a top-three place.
    const qint64 rank = rank_v.isValid() && !rank_v.isNull() ? rank_v.toLongLong(&rank_ok) : r + 1;
    auto* pos = new QTableWidgetItem(rank_v.isValid() && !rank_v.isNull() ? rank_v.toString() : QString::number(r + 1));
    if ((rank_ok || !rank_v.isValid() || rank_v.isNull()) && rank <= 3) pos->setForeground(QColor(QStringLiteral("#ffff00")));
    table->setItem(r, 0, pos);
    QString driver = QStringLiteral("—");
    // driver_name wins whenever its key exists, even with an empty value; the dash remains only
    // when neither key is there.
    if (e.contains(QStringLiteral("driver_name")))
      driver = e.value(QStringLiteral("driver_name")).toString();
    else if (e.contains(QStringLiteral("display_name")))
      driver = e.value(QStringLiteral("display_name")).toString();
    table->setItem(r, 1, new QTableWidgetItem(driver));
    table->setItem(r, 2, new QTableWidgetItem(
                             history::format_grouped(history::number_or_zero(e.value(QStringLiteral("total_distance_km"))), 0) +
                             QStringLiteral(" km")));
    // The cast drops a fraction, so 12.7 would show as 12.
    table->setItem(r, 3, new QTableWidgetItem(QString::number(
                             static_cast<qint64>(history::number_or_zero(e.value(QStringLiteral("total_jobs")))))));
    // Commas are taken out after formatting, so a text like "1,234.5" ends up as "1234.5"; the
    // distance keeps its text as formatted.
    table->setItem(r, 4, new QTableWidgetItem(history::format_grouped(
                             history::number_or_zero(e.value(QStringLiteral("points"))), 1).remove(QLatin1Char(','))));
  }
  // An absent rank gives the dash, 5 gives "#5", and zero or a negative number gives the unranked
  // text.
  if (!my_rank)
    my_rank_value->setText(QStringLiteral("—"));
  else if (*my_rank > 0)
    my_rank_value->setText(QStringLiteral("#") + QString::number(*my_rank));
  else
    my_rank_value->setText(get_tr(QStringLiteral("rankings_panel.unranked"), QStringLiteral("Poza rankingiem")));
}

void ProfilePanel::retranslate() { retranslate_keyed(this); }

// Combo items and table headers are not labels or buttons with a key, so retranslate_keyed cannot
// reach them and they are set one by one. setItemText leaves the selected index alone, so period_
// stays and no period_changed is emitted.
void RankingsPanel::retranslate() {
  retranslate_keyed(this);
  period_combo->setItemText(0, get_tr(QStringLiteral("rankings_panel.monthly"), QStringLiteral("Miesięczny")));
  period_combo->setItemText(1, get_tr(QStringLiteral("rankings_panel.yearly"), QStringLiteral("Roczny")));
  table->setHorizontalHeaderLabels({get_tr(QStringLiteral("rankings_panel.col_position"), QStringLiteral("Pozycja")),
                                    get_tr(QStringLiteral("rankings_panel.col_driver"), QStringLiteral("Kierowca")),
                                    get_tr(QStringLiteral("rankings_panel.col_distance"), QStringLiteral("Dystans")),
                                    get_tr(QStringLiteral("rankings_panel.col_jobs"), QStringLiteral("Zlecenia")),
                                    get_tr(QStringLiteral("rankings_panel.col_points"), QStringLiteral("Punkty"))});
}

}  // namespace halv
