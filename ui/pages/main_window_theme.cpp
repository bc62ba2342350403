/*
 * Finds and applies a theme's style sheet and draws the matching window background. load_theme
 * tries up to three sheet files for an id, applies the first readable one, stores the id in
 * QSettings and then loads the background picture, except under classic_dark. paint works from
 * what was left behind: the current id, the picture, the veil strength and a cached copy scaled to
 * the window. Icon paths and the window title depend on the current id too, so ask for them after
 * load_theme.
 */
#include "ui/pages/main_window_theme.h"

#include <QApplication>
#include <QFile>
#include <QLinearGradient>
#include <QLoggingCategory>
#include <QPainter>
#include <QSettings>
#include <QStringDecoder>
#include <QTabWidget>

#include "ui/resource_paths.h"

namespace halv {

Q_LOGGING_CATEGORY(lc_theme, "ui.main_window")

namespace {
// QSettings can be neither copied nor moved; returning it by value works through C++17's
// guaranteed elision. The Appearance tab opens the same pair of names to preselect the theme, so
// both places must stay equal.
QSettings window_settings() { return QSettings(QStringLiteral("Nimbrel"), QStringLiteral("HalvestaPro")); }
}  // namespace

MainWindowTheme::MainWindowTheme(const QString& ui_dir) : ui_dir_(ui_dir.isEmpty() ? get_ui_dir() : ui_dir) {}

QString MainWindowTheme::stored_theme() {
  return window_settings().value(QStringLiteral("window/theme"), QString::fromLatin1(kDefaultTheme)).toString();
}

bool MainWindowTheme::load_theme(const QString& theme_id) {
  current_theme_ = theme_id;
  cache_ = QPixmap();
  // Tried in order, for classic_dark: styles/classic_dark.qss, classic_dark.qss, then the common
  // sheet that does not depend on the id. A file that is absent, unreadable or not UTF-8 passes
  // the turn to the next.
  const QStringList paths{ui_dir_ + QStringLiteral("/styles/") + theme_id + QStringLiteral(".qss"),
                          ui_dir_ + QLatin1Char('/') + theme_id + QStringLiteral(".qss"),
                          ui_dir_ + QStringLiteral("/zorvik_theme.qss")};
  QString sheet, actual_path;
  for (const QString& path : paths) {
    QFile file(path);
    if (!file.exists()) continue;
    if (!file.open(QIODevice::ReadOnly)) {
      qCWarning(lc_theme).noquote() << "[WINDOW] Failed to read theme" << path + ":" << file.errorString();
      continue;
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    // The decoding happens in the conversion to QString, so hasError has an answer only after this
    // line.
    const QString text = utf8(file.readAll());
    if (utf8.hasError()) {
      qCWarning(lc_theme).noquote() << "[WINDOW] Failed to read theme" << path + ": not UTF-8 text";
      continue;
    }
    sheet = text;
    actual_path = path;
    break;
  }
  // The path, not the sheet text, tells whether a file was found: an empty file counts as a sheet
  // and is applied.
  if (actual_path.isEmpty()) {
    qCWarning(lc_theme).noquote() << "[WINDOW] No theme found! Tried:" << paths.join(QStringLiteral(", "));
    qCWarning(lc_theme).noquote() << "[WINDOW] Theme" << theme_id << "not found, using fallback";
    return false;
  }
  use_pictures_in_style_sheets(ui_dir_);
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) app->setStyleSheet(sheet);
  applied_path_ = actual_path;
  qCInfo(lc_theme).noquote() << "[WINDOW] Applied theme:" << theme_id << "from" << actual_path;
  QSettings settings = window_settings();
  settings.setValue(QStringLiteral("window/theme"), theme_id);
  settings.sync();
  if (theme_id == QLatin1String("classic_dark"))
    has_background_ = false;
  else
    load_background(theme_id);
  return true;
}

void MainWindowTheme::load_background(const QString& theme_id) {
  const bool pro = theme_id == QLatin1String("halv_pro");
  // Alpha out of 255: 120 hides about 47 % of the picture, 230 about 90 %.
  veil_alpha_ = pro ? 120 : 230;
  const QString path =
      ui_dir_ + QStringLiteral("/assets/") + (pro ? QStringLiteral("halv_pro_bg_blurred.png") : QStringLiteral("main_bg_blurred.png"));
  QPixmap picture;
  if (QFile::exists(path) && picture.load(path)) {
    background_ = picture;
    has_background_ = true;
    qCInfo(lc_theme).noquote() << "[WINDOW] Background loaded for" << theme_id + ":" << path;
  } else {
    // A picture of the other glass theme loaded earlier stays in use.
    has_background_ = !background_.isNull();
    qCWarning(lc_theme).noquote() << "[WINDOW] Background NOT found for" << theme_id + ":" << path;
  }
  // paint checks the cached copy by size alone, so a new picture or veil strength needs the cache
  // dropped here.
  cache_ = QPixmap();
}

void MainWindowTheme::paint(QPainter& painter, const QSize& size) {
  painter.setRenderHint(QPainter::Antialiasing);
  const bool glass = current_theme_ == QLatin1String("glass_premium") || current_theme_ == QLatin1String("halv_pro");
  if (glass && !background_.isNull()) {
    if (cache_.isNull() || cache_size_ != size) {
      // Scaled to cover the window, then cut to its centre. A 1920x1080 picture for a 1000x800
      // window becomes 1422x800, and the cut starts at x = (1422 - 1000) / 2 = 211, y = 0.
      const QPixmap scaled = background_.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
      QPixmap crop = scaled.copy((scaled.width() - size.width()) / 2, (scaled.height() - size.height()) / 2,
                                 size.width(), size.height());
      QPainter veil(&crop);
      veil.fillRect(crop.rect(), QColor(10, 10, 15, veil_alpha_));
      veil.end();
      cache_ = crop;
      cache_size_ = size;
    }
    painter.drawPixmap(0, 0, cache_);
  } else if (current_theme_ == QLatin1String("classic_dark")) {
    painter.fillRect(QRect(QPoint(0, 0), size), QColor(0x1a, 0x1a, 0x2e));
  } else {
    QLinearGradient gradient(0, 0, 0, size.height());
    gradient.setColorAt(0, QColor(0x0A, 0x0A, 0x0F));
    gradient.setColorAt(1, QColor(0x05, 0x05, 0x08));
    painter.fillRect(QRect(QPoint(0, 0), size), gradient);
  }
}

QString MainWindowTheme::icon_path(const QString& file) const {
  const QString standard = ui_dir_ + QStringLiteral("/assets/icons/") + file;
  if (current_theme_ != QLatin1String("halv_pro")) return standard;
  const QString pro = ui_dir_ + QStringLiteral("/assets/icons/halv_pro/") + file;
  return QFile::exists(pro) ? pro : standard;
}

void MainWindowTheme::apply_tab_icons(QTabWidget* tabs, int stats_index) const {
  if (!tabs || tabs->count() == 0) return;
  tabs->setTabIcon(0, QIcon(icon_path(QStringLiteral("dashboard.png"))));
  if (stats_index >= 0 && stats_index < tabs->count()) tabs->setTabIcon(stats_index, QIcon(icon_path(QStringLiteral("stats.png"))));
  // Runs after the two icons set by position, so a matching title replaces them; a tab that
  // matches nothing keeps its icon. The visible text is compared, hence the Polish and English
  // words.
  for (int i = 0; i < tabs->count(); ++i) {
    const QString text = tabs->tabText(i);
    if (text.contains(QLatin1String("Historia")) || text.contains(QLatin1String("History")))
      tabs->setTabIcon(i, QIcon(icon_path(QStringLiteral("history.png"))));
    else if (text.contains(QLatin1String("Overlay")))
      tabs->setTabIcon(i, QIcon(icon_path(QStringLiteral("overlay_tab.png"))));
    else if (text.contains(QLatin1String("Ustawienia")) || text.contains(QLatin1String("Settings")))
      tabs->setTabIcon(i, QIcon(icon_path(QStringLiteral("system.png"))));
  }
}

QString MainWindowTheme::window_title(const QString& translated) const {
  if (current_theme_ != QLatin1String("halv_pro")) return translated;
  // remove edits in place, so it works on a copy; trimmed then drops the space the sign leaves
  // behind.
  return QString(translated).remove(QStringLiteral("📊")).trimmed();
}

}  // namespace halv
