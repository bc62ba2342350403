#pragma once
// The main window's themes: an application-wide style sheet file, a painted background (a
// blurred picture under a dark veil, or a plain fill), the tab icon folder and the title rule.
// The main window holds one of these, calls load_theme on a theme choice and paint from its
// paint handler. GUI thread only.
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>

class QPainter;
class QTabWidget;

namespace halv {

class MainWindowTheme {
 public:
  static constexpr const char* kDefaultTheme = "halv_pro";
  // `ui_dir` empty: the installation's ui folder.
  explicit MainWindowTheme(const QString& ui_dir = QString());

  // The stored choice ("window/theme"), the default when none.
  static QString stored_theme();
  // Applies a theme; true when its style sheet was found and applied (and the choice stored).
  bool load_theme(const QString& theme_id);
  void load_background(const QString& theme_id);
  // Paints the background of a window of `size`; the veiled picture is kept per size.
  void paint(QPainter& painter, const QSize& size);
  // The icon file of the current theme's set; under halv_pro a missing one comes from the
  // standard set.
  QString icon_path(const QString& file) const;
  // Dashboard, statistics and the tabs named History, Overlay and Settings get their icons.
  void apply_tab_icons(QTabWidget* tabs, int stats_index) const;
  // The window title as the current theme shows it.
  QString window_title(const QString& translated) const;

  const QString& current_theme() const { return current_theme_; }
  bool has_background() const { return has_background_; }
  int veil_alpha() const { return veil_alpha_; }
  const QString& applied_sheet_path() const { return applied_path_; }

 private:
  QString ui_dir_;
  QString current_theme_;
  QPixmap background_;
  bool has_background_ = false;
  int veil_alpha_ = 120;
  QPixmap cache_;
  QSize cache_size_;
  QString applied_path_;
};

}  // namespace halv
