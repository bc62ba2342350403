/*
 * Shows the login dialog: optional application cards, a credentials form and an error line. The
 * constructor builds the widgets, fills in the remembered login, and keeps the form disabled until
 * _on_card_clicked() has set the selected application, from a card or from a preselected name.
 * _do_login() then checks the input, asks a WordPressClient to log in, writes the settings and the
 * credential store, and announces the result by signal before accepting the dialog. A failed
 * attempt leaves the dialog open with the fields as typed. The username, the remember flags and
 * the display name live in QSettings, while a remembered password goes to the credential store
 * under that username.
 */
#include "ui/login/login_window.h"

#include <algorithm>

#include <exception>
#include <initializer_list>

#include <QCheckBox>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include "app/translations.h"
#include "storage/wordpress_client.h"
#include "app/credential_store.h"
#include "ui/login/remembered_login.h"
#include "ui/resource_paths.h"

namespace halv {

Q_LOGGING_CATEGORY(lc_login, "ui.login.unified_login")

namespace {

// Reading and saving both go through this one helper, so the login/ keys are found where they were
// written. QSettings cannot be copied; returning it works because the object is built directly in
// the caller's variable.
QSettings login_settings() { return QSettings(QStringLiteral("Nimbrel"), QStringLiteral("HalvestaPro")); }

// The number triples are the two border colours again in decimal, because restyle() needs them
// inside rgba(): #FF8C00 is 255, 140, 0 and #FF4500 is 255, 69, 0. Change a hex value and its
// triple together.
struct Scheme {
  const char* border_from;
  const char* border_to;
  int r, g, b;             // selected background and unselected border
  int ur, ug, ub;          // unselected background
  const char* name_colour;
};

// A scheme other than "zorvik" gets the green and blue set, so an unknown name still yields a
// complete, usable scheme.
Scheme scheme_of(const QString& scheme) {
  if (scheme == QLatin1String("zorvik")) return {"#FF8C00", "#FF4500", 255, 140, 0, 255, 69, 0, "#FF8C00"};
  return {"#00FF88", "#00BFFF", 0, 255, 136, 0, 191, 255, "#00FF88"};
}

// These style constants are turned into strings with QString::fromLatin1(), so they must stay
// within Latin-1; an emoji in one would come out garbled.
const char* kFieldStyle =
    "QLineEdit { background: rgba(20, 20, 28, 0.7); color: white; border: 1px solid rgba(255, 255, 255, 0.12);"
    " border-radius: 10px; padding: 12px 15px; font-size: 14px; }"
    "QLineEdit:hover, QLineEdit:focus { border: 1px solid #C9A227; }"
    "QLineEdit:disabled { color: #666; }";
const char* kCheckStyle =
    "QCheckBox { color: #E8F2F2; font-size: 13px; } QCheckBox:disabled { color: #666; }"
    "QCheckBox::indicator { width: 22px; height: 22px; border-radius: 4px;"
    " border: 1px solid rgba(255, 255, 255, 0.3); background: rgba(20, 20, 28, 0.7); }"
    "QCheckBox::indicator:checked { background: #00D1B2; border: 1px solid #00D1B2; }";
const char* kLoginStyle =
    "QPushButton { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #C9A227, stop:1 #00D1B2);"
    " color: black; font-weight: bold; font-size: 14px; border: none; border-radius: 12px; padding: 15px 35px; }"
    "QPushButton:hover { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #E0B337, stop:1 #00E9C5); }"
    "QPushButton:disabled { background: rgba(201, 162, 39, 0.2); color: rgba(0, 0, 0, 0.4); }";
const char* kCancelStyle =
    "QPushButton { background: rgba(255, 255, 255, 0.08); color: #E8F2F2; font-weight: bold;"
    " border: 1px solid rgba(255, 255, 255, 0.15); border-radius: 6px; padding: 15px 25px; }"
    "QPushButton:hover { background: rgba(255, 255, 255, 0.15); }";

}  // namespace

// ---- AppSelectorCard ----

AppSelectorCard::AppSelectorCard(const QString& name, const QString& description, const QString& scheme,
                                 QWidget* parent)
    : QFrame(parent), scheme_(scheme), animation_(new QPropertyAnimation(this, "selection_opacity", this)) {
  setMinimumSize(400, 300);
  setMaximumSize(500, 400);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setCursor(Qt::PointingHandCursor);
  // restyle() selects the card by this object name, so the two must match or the card loses its
  // border and background.
  setObjectName(QStringLiteral("AppSelectorCard"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(30, 30, 30, 30);
  layout->setSpacing(20);
  layout->setAlignment(Qt::AlignCenter);
  // Falls back the same way as scheme_of(): a scheme that is not "zorvik" gets the truck.
  auto* icon = new QLabel(scheme == QLatin1String("zorvik") ? QStringLiteral("🎮") : QStringLiteral("🚛"), this);
  QFont icon_font = icon->font();
  icon_font.setPointSize(64);
  icon->setFont(icon_font);
  icon->setAlignment(Qt::AlignCenter);
  icon->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
  // Kept as a member, unlike the icon and the description, because restyle() recolours it with the
  // selection.
  name_label_ = new QLabel(name, this);
  QFont name_font = name_label_->font();
  name_font.setPointSize(24);
  name_font.setBold(true);
  name_label_->setFont(name_font);
  name_label_->setAlignment(Qt::AlignCenter);
  auto* desc = new QLabel(description, this);
  QFont desc_font = desc->font();
  desc_font.setPointSize(12);
  desc->setFont(desc_font);
  desc->setWordWrap(true);
  desc->setAlignment(Qt::AlignCenter);
  desc->setStyleSheet(QStringLiteral("color: #9FB5B5; background: transparent; border: none;"));
  layout->addWidget(icon);
  layout->addWidget(name_label_);
  layout->addWidget(desc);
  animation_->setDuration(300);
  animation_->setEasingCurve(QEasingCurve::OutCubic);
  // Has to come after name_label_ is created, since restyle() writes to that label.
  restyle();
}

// A call with the current state does nothing, so clicking the selected card again does not restart
// the animation. selected_ is set before restyle(), which reads it to choose the frame.
void AppSelectorCard::set_selected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  restyle();
  // Stopping first lets a quick change of mind begin cleanly: the new run starts from its own
  // fixed end, 0 when selecting or 1 when deselecting, and not from wherever the old one had got
  // to.
  animation_->stop();
  animation_->setStartValue(selected ? 0.0f : 1.0f);
  animation_->setEndValue(selected ? 1.0f : 0.0f);
  animation_->start();
}

void AppSelectorCard::set_selection_opacity(float value) {
  selection_opacity_ = value;
  restyle();
}

// Reacts to the press and not the release, and only to the left button. The card does not select
// itself: the window answers the signal through set_selected(), which keeps the two cards
// exclusive.
void AppSelectorCard::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit clicked();
  QFrame::mousePressEvent(event);
}

// Hovering only changes the look, a 4 pixel border for 3 and a stronger background; leaveEvent()
// undoes it, and the selection is untouched.
void AppSelectorCard::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  restyle();
  QFrame::enterEvent(event);
}

void AppSelectorCard::leaveEvent(QEvent* event) {
  hovered_ = false;
  restyle();
  QFrame::leaveEvent(event);
}

// Rebuilds the whole style from scheme_, selected_ and hovered_, so whoever changes one of these
// must call it afterwards. Nothing is patched in place, so no trace of the former state can
// remain.
void AppSelectorCard::restyle() {
  const Scheme s = scheme_of(scheme_);
  const int border = hovered_ ? 4 : 3;
  QString frame;
  if (selected_) {
    const double alpha = hovered_ ? 0.25 : 0.15;
    // Each arg() call fills the lowest marker still left, so the order of the calls must follow
    // the numbers. For a selected green card without hover, %1 becomes 3, %2 and %3 the hex
    // colours, %4 to %6 become 0, 255, 136 and %7 becomes 0.15.
    frame = QStringLiteral("#AppSelectorCard { border-radius: 20px; border: %1px solid qlineargradient(x1:0, y1:0, "
                           "x2:1, y2:1, stop:0 %2, stop:1 %3); background: rgba(%4, %5, %6, %7); }")
                .arg(border)
                .arg(QLatin1String(s.border_from), QLatin1String(s.border_to))
                .arg(s.r)
                .arg(s.g)
                .arg(s.b)
                .arg(alpha);
  } else {
    const double alpha = hovered_ ? 0.15 : 0.05;
    // Unselected, the first triple tints the border and the second the background: a resting
    // "zorvik" card gets rgba(255, 140, 0, 0.3) around rgba(255, 69, 0, 0.05).
    frame = QStringLiteral("#AppSelectorCard { border-radius: 20px; border: %1px solid rgba(%2, %3, %4, 0.3);"
                           " background: rgba(%5, %6, %7, %8); }")
                .arg(border)
                .arg(s.r)
                .arg(s.g)
                .arg(s.b)
                .arg(s.ur)
                .arg(s.ug)
                .arg(s.ub)
                .arg(alpha);
  }
  // The #AppSelectorCard selector keeps the border on the card itself; a bare rule would also
  // reach the labels inside it.
  setStyleSheet(frame);
  name_label_->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;")
                                 .arg(selected_ ? QLatin1String(s.name_colour) : QLatin1String("#E8F2F2")));
}

// ---- UnifiedLoginWindow ----

UnifiedLoginWindow::UnifiedLoginWindow(QWidget* parent, const QString& preselected) : QDialog(parent) {
  qCInfo(lc_login).noquote() << "[UNIFIED_LOGIN] Language:" << get_language_manager().get_current_language();
  setWindowTitle(preselected == QLatin1String("zorvik")
                     ? get_tr(QStringLiteral("login_subtitle_zorvik"), QStringLiteral("Nimbrel Zorvik • Log in"))
                     : get_tr(QStringLiteral("login_subtitle_halvesta"), QStringLiteral("Nimbrel Halvesta Pro • Log in")));
  // A preselected application means build_ui() creates no cards, so the window can be much
  // smaller.
  if (!preselected.isEmpty()) {
    setMinimumSize(500, 480);
    setMaximumSize(700, 600);
  } else {
    // The width has to hold both cards: two minimum widths of 400, the spacing of 30 and the side
    // margins of 40 each make 910, which fits within 1000.
    setMinimumSize(1000, 750);
    setMaximumSize(1400, 950);
  }
  const QString bg_path = get_assets_path() + QStringLiteral("/login_bg.png");
  // A failed load is not fatal: background_ stays null and paintEvent() draws a gradient in its
  // place.
  if (!background_.load(bg_path))
    qCWarning(lc_login).noquote() << "[UNIFIED_LOGIN] Could not load background image from " + bg_path;
  setStyleSheet(QStringLiteral("QDialog { background-color: #050508; }"));
  build_ui(preselected);
  // As large as the content asks, within the window's limits, so nothing is squeezed.
  resize(sizeHint().expandedTo(minimumSize()).boundedTo(maximumSize()));
  // Takes the same path as a click on a card, and must follow build_ui() because it enables the
  // form's widgets. No cards exist in this case, which _on_card_clicked() allows for.
  if (!preselected.isEmpty()) _on_card_clicked(preselected);
}

UnifiedLoginWindow::~UnifiedLoginWindow() = default;

// Surrounding blanks are dropped, so " anna " logs in, and is remembered, as "anna". A name of
// blanks alone counts as empty in _do_login().
QString UnifiedLoginWindow::username() const { return username_input_->text().trimmed(); }
// Not trimmed, because blanks can be a real part of a password.
QString UnifiedLoginWindow::password() const { return password_input_->text(); }

// Creates the widgets from top to bottom, and the order matters at the end: the form, the error
// label and the buttons must all exist before the form is disabled and the saved login is loaded,
// since those steps use them without a null check.
void UnifiedLoginWindow::build_ui(const QString& preselected) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(40, 30, 40, 30);
  layout->setSpacing(25);

  auto* title = new QLabel(get_tr(QStringLiteral("login_title"), QStringLiteral("NIMBREL")), this);
  QFont title_font = title->font();
  title_font.setPointSize(32);
  title_font.setBold(true);
  title->setFont(title_font);
  title->setAlignment(Qt::AlignCenter);
  title->setStyleSheet(QStringLiteral("color: #C9A227; background: transparent;"));
  layout->addWidget(title);

  QString subtitle;
  if (preselected == QLatin1String("zorvik"))
    subtitle = get_tr(QStringLiteral("login_subtitle_zorvik"), QStringLiteral("Nimbrel Zorvik • Log in"));
  else if (preselected == QLatin1String("halvesta"))
    subtitle = get_tr(QStringLiteral("login_subtitle_halvesta"), QStringLiteral("Nimbrel Halvesta • Log in"));
  else
    subtitle = get_tr(QStringLiteral("login_subtitle_select"), QStringLiteral("Select application and log in"));
  subtitle_ = new QLabel(subtitle, this);
  QFont sub_font = subtitle_->font();
  sub_font.setPointSize(14);
  subtitle_->setFont(sub_font);
  subtitle_->setAlignment(Qt::AlignCenter);
  subtitle_->setStyleSheet(QStringLiteral("color: #9FB5B5; background: transparent;"));
  layout->addWidget(subtitle_);
  layout->addSpacing(10);

  // Only this branch creates the two cards.
  if (preselected.isEmpty()) {
    auto* step = new QLabel(get_tr(QStringLiteral("login_step_select_app"), QStringLiteral("1. Select application")),
                            this);
    step->setStyleSheet(QStringLiteral("color: #E8F2F2; font-size: 16px; font-weight: 600; background: transparent;"));
    layout->addWidget(step);
    auto* cards = new QHBoxLayout;
    cards->setSpacing(30);
    halvesta_card_ = new AppSelectorCard(
        get_tr(QStringLiteral("login_halvesta_name"), QStringLiteral("Nimbrel Halvesta")),
        get_tr(QStringLiteral("login_halvesta_desc"),
               QStringLiteral("Professional halvesta for ETS2/ATS\nwith overlay, assistant and statistics")),
        QStringLiteral("halvesta"), this);
    zorvik_card_ = new AppSelectorCard(
        get_tr(QStringLiteral("login_zorvik_name"), QStringLiteral("Nimbrel Zorvik")),
        get_tr(QStringLiteral("login_zorvik_desc"),
               QStringLiteral("Collecting data for zorvik ranking\nwith automatic synchronization")),
        QStringLiteral("zorvik"), this);
    // Both cards report to the same handler with their own name, the same strings that the
    // constructor accepts as preselected.
    connect(halvesta_card_, &AppSelectorCard::clicked, this, [this] { _on_card_clicked(QStringLiteral("halvesta")); });
    connect(zorvik_card_, &AppSelectorCard::clicked, this, [this] { _on_card_clicked(QStringLiteral("zorvik")); });
    cards->addWidget(halvesta_card_);
    cards->addWidget(zorvik_card_);
    layout->addLayout(cards);
    layout->addSpacing(20);
  }

  layout->addWidget(build_form());
  layout->addSpacing(10);

  error_label_ = new QLabel(this);
  // Backend messages land here: never read as markup.
  error_label_->setTextFormat(Qt::PlainText);
  error_label_->setWordWrap(true);
  error_label_->setAlignment(Qt::AlignCenter);
  error_label_->setStyleSheet(QStringLiteral(
      "color: #ff4d4d; font-weight: bold; background: rgba(255, 0, 0, 0.1); border-radius: 4px;"));
  // Collapsed to no height instead of hidden; show_error() gives it room and clear_error() takes
  // it back.
  error_label_->setFixedHeight(0);
  layout->addWidget(error_label_);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  cancel_button_ = new QPushButton(get_tr(QStringLiteral("login_button_cancel"), QStringLiteral("Cancel")), this);
  cancel_button_->setStyleSheet(QString::fromLatin1(kCancelStyle));
  // A dialog may make an auto-default button its default and click it on Enter. With that left on,
  // Enter in a field could cancel the dialog, or start the login a second time beside
  // returnPressed.
  cancel_button_->setAutoDefault(false);
  connect(cancel_button_, &QPushButton::clicked, this, &QDialog::reject);
  login_button_ = new QPushButton(get_tr(QStringLiteral("login_button_login"), QStringLiteral("Log in")), this);
  login_button_->setStyleSheet(QString::fromLatin1(kLoginStyle));
  login_button_->setAutoDefault(false);
  // Off until an application is chosen; with a preselected one, the constructor switches it on
  // through _on_card_clicked().
  login_button_->setEnabled(false);
  connect(login_button_, &QPushButton::clicked, this, &UnifiedLoginWindow::_do_login);
  buttons->addWidget(cancel_button_);
  buttons->addWidget(login_button_);
  layout->addLayout(buttons);

  // Comes before _load_saved_username(), because disabling with clearing also empties the error
  // line and would remove a credential store message shown there.
  if (preselected.isEmpty()) _update_login_form_enabled(false);
  layout->addStretch();
  _load_saved_username();
}

// The form is a child of the window and its fields are children of the form, so Qt deletes them
// with their parents; the caller only places the returned frame in its layout.
QFrame* UnifiedLoginWindow::build_form() {
  auto* form = new QFrame(this);
  form->setObjectName(QStringLiteral("LoginForm"));
  form->setStyleSheet(QStringLiteral(
      "#LoginForm { background: rgba(15, 15, 20, 0.75); border: 1px solid rgba(201, 162, 39, 0.4);"
      " border-radius: 20px; }"));
  auto* layout = new QVBoxLayout(form);
  layout->setContentsMargins(40, 30, 40, 30);
  layout->setSpacing(10);
  username_input_ = new QLineEdit(form);
  username_input_->setPlaceholderText(
      get_tr(QStringLiteral("login_username_placeholder"), QStringLiteral("👤  E-mail / Username")));
  username_input_->setMinimumHeight(45);
  username_input_->setStyleSheet(QString::fromLatin1(kFieldStyle));
  password_input_ = new QLineEdit(form);
  password_input_->setEchoMode(QLineEdit::Password);
  password_input_->setPlaceholderText(get_tr(QStringLiteral("login_password_placeholder"), QStringLiteral("🔒  Password")));
  password_input_->setMinimumHeight(45);
  password_input_->setStyleSheet(QString::fromLatin1(kFieldStyle));
  // Enter in either field does the same as the login button. While the form is disabled the fields
  // take no key input, so Enter cannot start an attempt then.
  connect(username_input_, &QLineEdit::returnPressed, this, &UnifiedLoginWindow::_do_login);
  connect(password_input_, &QLineEdit::returnPressed, this, &UnifiedLoginWindow::_do_login);
  remember_user_ = new QCheckBox(get_tr(QStringLiteral("login_remember_username"), QStringLiteral("Remember username")), form);
  remember_password_ =
      new QCheckBox(get_tr(QStringLiteral("login_remember_password"), QStringLiteral("Remember password")), form);
  for (QCheckBox* box : {remember_user_, remember_password_}) {
    box->setFixedHeight(35);
    box->setStyleSheet(QString::fromLatin1(kCheckStyle));
  }
  layout->addWidget(username_input_);
  layout->addSpacing(5);
  layout->addWidget(password_input_);
  layout->addSpacing(15);
  layout->addWidget(remember_user_);
  layout->addWidget(remember_password_);
  return form;
}

void UnifiedLoginWindow::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  if (!background_.isNull()) {
    // Scales the image until it covers the window and crops the excess evenly. A 1920 by 1080
    // image in a 1000 by 750 window becomes 1333 by 750 and is drawn from x = -166, so about 166
    // pixels are lost on either side.
    const QPixmap scaled = background_.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    painter.drawPixmap((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled);
    // A black layer of 180 out of 255, about 71 percent, dims the image so the light text stays
    // readable.
    painter.fillRect(rect(), QColor(0, 0, 0, 180));
  } else {
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, QColor(0x0A, 0x0A, 0x0F));
    gradient.setColorAt(1, QColor(0x05, 0x05, 0x08));
    painter.fillRect(rect(), gradient);
  }
  QDialog::paintEvent(event);
}

// Switches the form as a unit. clear_fields matters only when disabling: a field whose remember
// box is ticked keeps its text, the other is emptied, and the error line goes. Enabling leaves the
// texts and the error alone, which lets _do_login() show a message and then re-enable the form.
void UnifiedLoginWindow::_update_login_form_enabled(bool enabled, bool clear_fields) {
  for (QWidget* w : std::initializer_list<QWidget*>{username_input_, password_input_, remember_user_,
                                                     remember_password_, login_button_})
    w->setEnabled(enabled);
  if (!enabled && clear_fields) {
    if (!remember_user_->isChecked()) username_input_->clear();
    if (!remember_password_->isChecked()) password_input_->clear();
    clear_error();
  }
}

void UnifiedLoginWindow::_on_card_clicked(const QString& app) {
  selected_app_ = app;
  // The cards are missing when the application was preselected. Otherwise both are set from the
  // same name, so at most one is selected.
  if (halvesta_card_ && zorvik_card_) {
    halvesta_card_->set_selected(app == QLatin1String("halvesta"));
    zorvik_card_->set_selected(app == QLatin1String("zorvik"));
  }
  _update_login_form_enabled(true);
  emit app_selected(app);
  qCInfo(lc_login).noquote() << "[UNIFIED_LOGIN] Application selected:" << app;
}

// Fills in what an earlier login left. A box is ticked only when its value was really loaded, so
// the ticks match the fields.
void UnifiedLoginWindow::_load_saved_username() {
  QSettings settings = login_settings();
  const QString saved_username = settings.value(QStringLiteral("login/username")).toString();
  if (settings.value(QStringLiteral("login/remember_user"), false).toBool() && !saved_username.isEmpty()) {
    username_input_->setText(saved_username);
    remember_user_->setChecked(true);
    qCInfo(lc_login).noquote() << "[UNIFIED_LOGIN] Loaded saved username:" << saved_username;
  }
  // The username is the key under which the password is looked up, so without one there is nothing
  // to ask for.
  if (settings.value(QStringLiteral("login/remember_password"), false).toBool() && !saved_username.isEmpty()) {
    bool store_unavailable = false;
    // The flag tells a store that cannot be reached from one that simply gave no password: the
    // first is reported to the user, the second leaves the field empty without a message.
    if (const auto saved = take_remembered_password(saved_username, &store_unavailable)) {
      password_input_->setText(*saved);
      remember_password_->setChecked(true);
      qCInfo(lc_login).noquote() << "[UNIFIED_LOGIN] Loaded saved password";
    } else if (store_unavailable) {
      show_error(credential_store_problem_text());
    }
  }
}

void UnifiedLoginWindow::show_error(const QString& text) {
  error_label_->setText(text);
  // Room for the whole text, wrapped at the form's width (two lines fit the usual ones).
  const int width = std::max(error_label_->width(), 300);
  // At least 30 pixels, so a short text still fills a visible bar, and more when the wrapped text
  // needs it. The width has a floor of 300 because this can run from build_ui(), before the label
  // has been laid out; a label still 100 wide is measured as 300.
  error_label_->setFixedHeight(std::max(30, error_label_->heightForWidth(width)));
  // Applies the label's new height to the layout at once, so that adjustSize() works from the
  // current size hint.
  if (layout()) layout()->activate();
  adjustSize();
}

void UnifiedLoginWindow::show_notice(const QString& text) { show_error(text); }

void UnifiedLoginWindow::clear_error() {
  error_label_->clear();
  error_label_->setFixedHeight(0);
}

// Each early return comes before the form is locked, so there is nothing to undo. From there on
// both failure paths call restore(), while success ends in accept().
void UnifiedLoginWindow::_do_login() {
  if (selected_app_.isEmpty()) {
    show_error(get_tr(QStringLiteral("login_error_select_app"), QStringLiteral("Please select an application first")));
    return;
  }
  const QString user = username();
  const QString pass = password();
  if (user.isEmpty()) {
    show_error(get_tr(QStringLiteral("login_error_enter_username"), QStringLiteral("Please enter username")));
    return;
  }
  if (pass.isEmpty()) {
    show_error(get_tr(QStringLiteral("login_error_enter_password"), QStringLiteral("Please enter password")));
    return;
  }
  clear_error();
  // Passing false for clear_fields keeps what was typed, so after a failure the user can correct
  // it instead of starting over. The credentials were already copied above, and the remember boxes
  // can still be read while disabled.
  _update_login_form_enabled(false, false);
  login_button_->setText(get_tr(QStringLiteral("login_button_logging_in"), QStringLiteral("Logging in...")));
  // Undoes the lock after a failed attempt: fields and button usable again, and the button's
  // normal text back. The error line is not touched, so it may be called after show_error().
  const auto restore = [this] {
    _update_login_form_enabled(true);
    login_button_->setText(get_tr(QStringLiteral("login_button_login"), QStringLiteral("Log in")));
  };
  try {
    qCInfo(lc_login).noquote() << "[UNIFIED_LOGIN] Attempting login for user:" << user;
    auto client = std::make_shared<WordPressClient>();
    client->initialize();
    const QVariantMap result = client->login(user, pass);
    // An empty answer counts as a failure as much as one with an "error" entry. The entry's text
    // is shown when there is one; otherwise the user is told that the username or password is
    // invalid.
    if (result.isEmpty() || result.contains(QStringLiteral("error"))) {
      client->close();
      const QString message = result.value(QStringLiteral("error")).toString();
      show_error(message.isEmpty() ? get_tr(QStringLiteral("login_error_invalid_credentials"),
                                            QStringLiteral("Invalid username or password"))
                                   : message);
      restore();
      return;
    }
    // Set only once the login has succeeded, so a rejected client never ends up here, and before
    // the signal, so its receivers find it in place.
    client_ = client;
    // Without a display name from the client, the typed username stands in; an invalid id becomes
    // 0 in the next line.
    const QString display_name = client->display_name().isEmpty() ? user : client->display_name();
    const qint64 user_id = client->user_id().isValid() ? client->user_id().toLongLong() : 0;
    QSettings settings = login_settings();
    settings.setValue(QStringLiteral("login/user_id"), user_id);
    settings.setValue(QStringLiteral("login/display_name"), display_name);
    if (remember_user_->isChecked()) {
      settings.setValue(QStringLiteral("login/username"), user);
      settings.setValue(QStringLiteral("login/remember_user"), true);
    } else {
      settings.remove(QStringLiteral("login/username"));
      settings.setValue(QStringLiteral("login/remember_user"), false);
    }
    if (remember_password_->isChecked()) {
      // The remembered login also renews an expired session silently during the run.
      client->set_renewal_credentials(user, pass);
      // The flag stored below follows the result of this write and not the tick box. If the store
      // refuses, remember_password is saved as false and the next start does not look for a
      // password that was never kept; the login itself still goes through.
      const bool kept = get_credential_store().write(user, pass) == CredentialStatus::ok;
      // A password of the old settings form goes once the store holds this one.
      if (kept) settings.remove(QStringLiteral("login/password"));
      if (!kept)
        qCWarning(lc_login).noquote() << "[UNIFIED_LOGIN] No credential store available: the password is not remembered";
      settings.setValue(QStringLiteral("login/remember_password"), kept);
    } else {
      // Unticking the box forgets the password in both places, the old settings entry and the
      // credential store, for the user who has just logged in.
      settings.remove(QStringLiteral("login/password"));
      get_credential_store().remove(user);
      settings.setValue(QStringLiteral("login/remember_password"), false);
    }
    // Writes the settings out before the signal, so they are already on record when its receivers
    // start to act.
    settings.sync();
    qCInfo(lc_login).noquote() << "[UNIFIED_LOGIN] Login successful:" << display_name;
    // driver_id carries the same number as user_id, and company_id is present but holds an invalid
    // QVariant. Directly connected receivers run before accept() closes the dialog.
    emit login_successful(QVariantMap{{QStringLiteral("user_id"), user_id},
                                      {QStringLiteral("display_name"), display_name},
                                      {QStringLiteral("driver_id"), user_id},
                                      {QStringLiteral("company_id"), QVariant()}});
    accept();
  } catch (const std::exception& e) {
    qCCritical(lc_login).noquote() << "[UNIFIED_LOGIN] Login error:" << e.what();
    // The placeholder is swapped by name, so a translation may put {error} wherever its grammar
    // needs it; one without it is shown unchanged.
    show_error(get_tr(QStringLiteral("login_error_generic"), QStringLiteral("Login error: {error}"))
                   .replace(QStringLiteral("{error}"), QString::fromUtf8(e.what())));
    restore();
  }
}

}  // namespace halv
