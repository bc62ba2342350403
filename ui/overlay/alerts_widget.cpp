/*
 * Draws the alerts held by the history as rows under a header, or a placeholder when there is
 * nothing to list. Each telemetry update is normalised, merged into the history and turned into a
 * signature; a repaint follows only when the history reports a change or the signature differs
 * from the last one. Rendering cuts the list to the cap, fills a pool of reusable rows, picks
 * content or placeholder, and sizes the panel last. The cap is stored per widget id.
 */
#include "ui/overlay/alerts_widget.h"

#include <QDateTime>
#include <QSettings>

#include "app/translations.h"
#include "ui/overlay/overlay_log.h"
#include "ui/overlay/overlay_settings.h"
#include "ui/overlay/overlay_widget_factory.h"

namespace halv::overlay {

namespace {

QString clock_text(double seconds) {
  return QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000)).toString("HH:mm:ss");
}

QString setting_key(const QString& id) { return QStringLiteral("overlay/widgets/%1/max_alerts").arg(id); }

}  // namespace

// Rank 99 stands for a priority the ranking does not know. Only white mode sets it apart, with a
// white bar; other modes use one red for every priority.
QString alerts_bar_color(const QString& p, const QString& mode) {
  const bool known = alert_priority_rank(p) != 99;
  if (mode == QLatin1String("white")) return known ? "#FF6868" : "#FFFFFF";
  return "#FF4444";
}

// A time of 0 counts as not set. The last time is left out when it equals the first, so one moment
// is not listed twice.
QString alerts_row_tooltip(const AlertEntry& e) {
  QStringList parts{e.active ? get_tr("overlay_alerts_active", "Active") : get_tr("overlay_alerts_resolved", "Resolved")};
  if (e.first_seen != 0)
    parts << get_tr("overlay_alerts_since", "since {time}").replace("{time}", clock_text(e.first_seen));
  if (e.last_seen != 0 && e.first_seen != e.last_seen)
    parts << get_tr("overlay_alerts_last", "last {time}").replace("{time}", clock_text(e.last_seen));
  return parts.join(QString::fromUtf8(" • "));
}

// ---- rows ----------------------------------------------------------------------------------------

AlertsUIBuilder::AlertsUIBuilder(AlertsWidget* panel, QVBoxLayout* rows_layout, QLabel* header_label,
                                 std::function<QString(const QString&)> color_resolver)
    : panel_(panel), rows_layout_(rows_layout), header_label_(header_label), color_resolver_(std::move(color_resolver)) {}

AlertRow AlertsUIBuilder::create_row() {
  AlertRow row;
  row.frame = new QFrame(panel_);
  row.frame->setObjectName("alerts_row");
  // The object name limits the style to this frame; a bare QFrame selector would also match the
  // labels inside, since QLabel derives from QFrame.
  row.frame->setStyleSheet("QFrame#alerts_row { background: transparent; border-radius: 6px; }");
  auto* layout = new QHBoxLayout(row.frame);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  row.icon_label = new QLabel(QString::fromUtf8("⚠️"), row.frame);
  row.icon_label->setTextFormat(Qt::PlainText);
  row.icon_label->setAlignment(Qt::AlignCenter);
  QFont icon_font = row.icon_label->font();
  icon_font.setPointSizeF(16);
  row.icon_label->setFont(icon_font);
  panel_->register_scalable_label(row.icon_label, 16, 12, 30);
  row.text_label = new QLabel(row.frame);
  row.text_label->setTextFormat(Qt::PlainText);
  row.text_label->setWordWrap(true);
  row.text_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QFont text_font = row.text_label->font();
  text_font.setPointSizeF(10);
  text_font.setBold(false);
  row.text_label->setFont(text_font);
  row.text_label->setStyleSheet("color: #FFFFFF; background: transparent;");
  row.indicator = new QFrame(row.frame);
  row.indicator->setFixedWidth(6);
  row.indicator->setStyleSheet("background: #FF4444; border-radius: 3px;");
  layout->addWidget(row.icon_label);
  layout->addWidget(row.text_label, 1);
  layout->addWidget(row.indicator);
  row.frame->hide();
  return row;
}

// Grows the pool to the needed count but keeps up to 10 rows for reuse when fewer are needed. With
// 14 rows and 3 needed, 4 go and 10 remain; with 12 needed, 2 go.
void AlertsUIBuilder::ensure_row_capacity(int count) {
  const int required = std::max(0, count);
  while (rows_.size() < required) {
    AlertRow row = create_row();
    rows_.append(row);
    rows_layout_->addWidget(row.frame);
  }
  if (rows_.size() > 10 && rows_.size() > std::max(required, 1)) {
    const int keep = std::max(required, 10);
    while (rows_.size() > keep) {
      // Taking rows from the front keeps the rest in the same order in the list and in the layout,
      // so row i stays at position i.
      AlertRow row = rows_.takeFirst();
      rows_layout_->removeWidget(row.frame);
      row.frame->hide();
      row.frame->deleteLater();  // the scalable-label registry drops it once destroyed
    }
  }
}

void AlertsUIBuilder::render_alerts(const QList<AlertEntry>& entries_in, int cap) {
  // A negative length would make mid return the whole list, so a cap below 0 is raised to 0 and
  // shows nothing.
  const QList<AlertEntry> entries = entries_in.mid(0, std::max(0, cap));
  ensure_row_capacity(entries.size());
  for (int i = 0; i < rows_.size(); ++i) {
    AlertRow& row = rows_[i];
    if (i >= entries.size()) {
      row.frame->hide();
      continue;
    }
    const AlertEntry& e = entries[i];
    row.frame->show();
    // A text that already starts with its own icon would show it twice, so the icon label is
    // hidden.
    if (!e.icon.isEmpty() && e.text.trimmed().startsWith(e.icon)) {
      row.icon_label->hide();
      row.icon_label->clear();
    } else {
      row.icon_label->setText(e.icon);
      row.icon_label->show();
    }
    row.text_label->setText(e.text);
    row.frame->setToolTip(alerts_row_tooltip(e));
    QFont f = row.text_label->font();
    f.setBold(false);
    f.setItalic(!e.active);
    row.text_label->setFont(f);
    if (e.active) {
      row.text_label->setStyleSheet("color: #FFFFFF; background: transparent;");
      row.indicator->setStyleSheet(QString("background: %1; border-radius: 3px;")
                                       .arg(color_resolver_(e.priority.isEmpty() ? QStringLiteral("MEDIUM") : e.priority)));
    } else {
      row.text_label->setStyleSheet("color: rgba(255, 255, 255, 0.65); background: transparent;");
      row.indicator->setStyleSheet("background: rgba(255, 255, 255, 0.35); border-radius: 3px;");
    }
  }
  update_header(entries);
}

void AlertsUIBuilder::update_header(const QList<AlertEntry>& entries) {
  const QString title = panel_->title();
  if (entries.isEmpty()) {
    header_label_->setText(QString::fromUtf8("🚨 ") + title);
    return;
  }
  int active = 0;
  const AlertEntry* top = nullptr;
  for (const AlertEntry& e : entries) {
    if (!e.active) continue;
    ++active;
    // A lower rank is more urgent. The strict comparison keeps the earlier entry on a tie, which
    // in the history's order is the newer activation.
    if (!top || alert_priority_rank(e.priority) < alert_priority_rank(top->priority)) top = &e;
  }
  QString icon = QString::fromUtf8("🗂️");
  if (top) icon = top->icon.isEmpty() ? alert_priority_icon(top->priority) : top->icon;
  header_label_->setText(QString("%1 %2 (%3/%4)").arg(icon, title).arg(active).arg(entries.size()));
}

// Adds a tenth to the size hint, stops at 500 px, and sets the minimum 30 px lower but not under
// 80. A hint of 300 gives height 330 and minimum 300; a hint of 600 gives 500 and 470.
void AlertsUIBuilder::adjust_height_to_visible_rows() {
  // isVisibleTo ignores whether the panel itself is on screen, but rows in a hidden content frame
  // do not count, so update_visibility has to run first.
  int visible = 0;
  for (const AlertRow& r : rows_)
    if (r.frame && r.frame->isVisibleTo(panel_)) ++visible;
  int height = 80;
  if (visible > 0) {
    // Rows were just shown or hidden; without this the size hint could still describe the previous
    // ones.
    panel_->layout()->activate();
    int hint = panel_->sizeHint().height();
    if (hint <= 0) hint = 100;
    height = int(hint * 1.1);
  }
  height = std::min(height, 500);
  panel_->setMinimumHeight(std::max(80, height - 30));
  panel_->resize(panel_->width(), height);
  qCDebug(lc_overlay).noquote() << QString("[ALERTS-UI] Height adjusted to %1px (%2 visible rows)").arg(height).arg(visible);
}

// ---- the panel -------------------------------------------------------------------------------------

AlertsWidget::AlertsWidget(const QString& widget_id, const QString& widget_type, QWidget* parent)
    : BaseOverlayWidget(widget_id, widget_type, parent) {
  main_layout = new QVBoxLayout(this);
  content_frame = new QFrame(this);
  auto* content_layout = new QVBoxLayout(content_frame);
  content_layout->setContentsMargins(0, 0, 0, 0);
  content_layout->setSpacing(10);
  header_layout = new QHBoxLayout();
  header_layout->setSpacing(10);
  header_label = new QLabel(content_frame);
  header_label->setTextFormat(Qt::PlainText);
  QFont hf = header_label->font();
  hf.setPointSizeF(12);
  hf.setBold(true);
  header_label->setFont(hf);
  register_colored_label(header_label, "#FF5555", "#FF7777");
  header_layout->addWidget(header_label);
  header_layout->addStretch();
  content_layout->addLayout(header_layout);
  rows_layout = new QVBoxLayout();
  rows_layout->setContentsMargins(0, 0, 0, 0);
  rows_layout->setSpacing(4);
  content_layout->addLayout(rows_layout);
  main_layout->addWidget(content_frame);

  placeholder_frame = new QFrame(this);
  placeholder_frame->setObjectName("alerts_placeholder");
  auto* ph = new QHBoxLayout(placeholder_frame);
  ph->setContentsMargins(12, 12, 12, 12);
  ph->setSpacing(8);
  auto* ph_icon = new QLabel(QString::fromUtf8("ℹ️"), placeholder_frame);
  QFont pif = ph_icon->font();
  pif.setPointSizeF(16);
  ph_icon->setFont(pif);
  ph_icon->setStyleSheet("background: transparent; border: none;");
  placeholder_label = new QLabel(get_tr("overlay_alerts_none", QString::fromUtf8("Brak aktywnych alertów")), placeholder_frame);
  placeholder_label->setTextFormat(Qt::PlainText);
  placeholder_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QFont plf = placeholder_label->font();
  plf.setPointSizeF(11);
  plf.setItalic(true);
  placeholder_label->setFont(plf);
  placeholder_label->setStyleSheet("background: transparent; border: none;");
  register_colored_label(placeholder_label, "rgba(255, 255, 255, 0.85)", "rgba(255, 255, 255, 0.9)");
  ph->addWidget(ph_icon);
  ph->addWidget(placeholder_label, 1);
  ph->addStretch();
  placeholder_frame->hide();
  main_layout->addWidget(placeholder_frame);
  setMinimumSize(210, 160);
  resize(260, 210);
  set_initial_size(260, 210);

  // Must exist before update_visibility runs below, which walks its rows. The lambda reads the
  // colour mode at each call.
  ui_builder = new AlertsUIBuilder(this, rows_layout, header_label,
                                   [this](const QString& p) { return alerts_bar_color(p, color_mode()); });
  header_label->setText(QString::fromUtf8("🚨 ") + title());

  QSettings store(kOrg, kZorvikApp);
  bool ok = false;
  const int stored = store.value(setting_key(widget_id), max_alerts).toInt(&ok);
  if (ok) max_alerts = stored;
  history_manager.set_max_alerts(max_alerts);
  _apply_current_style();
  on_scaled(1.0, size());
  update_visibility();
  qCInfo(lc_overlay).noquote() << QString("[OVERLAY] AlertsWidget initialized: %1 (%2, %3 %4x%5)")
                                      .arg(widget_id)
                                      .arg(x())
                                      .arg(y())
                                      .arg(width())
                                      .arg(height());
}

// The builder is not a QObject, so no parent frees it. The row frames belong to the panel and are
// not deleted here.
AlertsWidget::~AlertsWidget() { delete ui_builder; }

QString AlertsWidget::title() const { return get_tr("overlay_alerts_title", "Alerty"); }

void AlertsWidget::on_scaled(double, const QSize&) {
  main_layout->setContentsMargins(20, 20, 20, 20);
  main_layout->setSpacing(12);
}

void AlertsWidget::set_edit_mode(bool enabled) {
  BaseOverlayWidget::set_edit_mode(enabled);
  update_visibility();
}

// A missing ai or alerts key becomes an empty map or list and goes through as an update with no
// alerts. A value of the wrong type empties the display but leaves the history untouched, so its
// entries can return with the next valid update.
void AlertsWidget::update_data(const QVariantMap& telemetry) {
  _last_telemetry = telemetry;
  const QVariant ai = telemetry.value("ai", QVariantMap());
  if (ai.typeId() != QMetaType::QVariantMap) {
    qCDebug(lc_overlay).noquote() << "No AI data in telemetry";
    render({});
    return;
  }
  const QVariant alerts = ai.toMap().value("alerts", QVariantList());
  if (alerts.typeId() != QMetaType::QVariantList) {
    qCWarning(lc_overlay).noquote() << "[OVERLAY-ALERTS] " + widget_id + ": Alerts is not a list: " + alerts.typeName();
    render({});
    return;
  }
  const QList<NormalizedAlert> normalized = history_manager.normalize_alerts(alerts);
  const bool changed = history_manager.update_history(normalized);
  // No external alert source exists in this application, so only the telemetry feeds the history.
  qCDebug(lc_overlay).noquote() << QString("[OVERLAY-ALERTS] %1: %2 alerts received, %3 after normalisation")
                                       .arg(widget_id)
                                       .arg(alerts.toList().size())
                                       .arg(normalized.size());
  // The signature holds key, state, text and priority but no times, so a new last-seen time alone
  // does not change it. Comparing it also brings the rows back after one of the branches above has
  // blanked the display.
  const AlertRenderSignature sig = AlertsHistoryManager::build_render_signature(history_manager.get_history());
  if (changed || sig != render_signature) {
    render(history_manager.get_history());
    // render stored the signature of the list cut to the cap; the comparison above uses the full
    // history, so that one has to replace it.
    render_signature = sig;
  }
}

// rendered_entries itself may be passed in, as mid returns its own list before the assignment.
// Visibility is updated before the height, which counts visible rows.
void AlertsWidget::render(const QList<AlertEntry>& entries) {
  rendered_entries = entries.mid(0, std::max(0, max_alerts));
  ui_builder->render_alerts(rendered_entries, max_alerts);
  render_signature = AlertsHistoryManager::build_render_signature(rendered_entries);
  update_visibility();
  ui_builder->adjust_height_to_visible_rows();
}

void AlertsWidget::update_visibility() {
  if (!rendered_entries.isEmpty()) {
    placeholder_frame->hide();
    content_frame->show();
    _apply_current_style();
  } else {
    for (const AlertRow& r : ui_builder->get_rows())
      if (r.frame) r.frame->hide();
    _apply_current_style();
    placeholder_frame->setStyleSheet(
        "QFrame#alerts_placeholder { background: rgba(0, 0, 0, 0.25); border: 1px dashed rgba(0, 212, 255, 0.55);"
        " border-radius: 8px; }");
    placeholder_frame->show();
    content_frame->hide();
  }
  show();
}

QVariantMap AlertsWidget::get_widget_settings() const { return {{"max_alerts", max_alerts}}; }

// An absent or non-numeric value keeps the current cap. The history is told the cap before its
// entries are read for the render.
void AlertsWidget::apply_widget_settings(const QVariantMap& settings) {
  bool ok = false;
  const int value = settings.value("max_alerts", max_alerts).toInt(&ok);
  if (ok) max_alerts = value;
  QSettings store(kOrg, kZorvikApp);
  store.setValue(setting_key(widget_id), max_alerts);
  store.sync();
  history_manager.set_max_alerts(max_alerts);
  render(history_manager.get_history());
}

// Bar colours are written into the row styles while rendering, so a new mode needs a new render;
// without entries there are no bars.
void AlertsWidget::on_text_color_mode_changed(const QString&) {
  if (!rendered_entries.isEmpty()) render(rendered_entries);
}

// render is skipped for an empty list, so the header is updated separately to get the new title.
// For other lists the render also rebuilds the tooltips.
void AlertsWidget::retranslate() {
  placeholder_label->setText(get_tr("overlay_alerts_none", QString::fromUtf8("Brak aktywnych alertów")));
  ui_builder->update_header(rendered_entries);
  if (!rendered_entries.isEmpty()) render(rendered_entries);
}

// Registers a function, not a widget: each call of it allocates a new panel under the given
// parent.
void register_alerts_panel() {
  OverlayWidgetFactory::register_composite(
      QStringLiteral("alerts"), [](const QString& id, const QString& type, QWidget* parent) -> BaseOverlayWidget* {
        return new AlertsWidget(id, type, parent);
      });
}

}  // namespace halv::overlay
