/*
 * Declares the job creator page, its logic helper and the static builder that fills the page. The
 * builder stores each control it makes in the panel's public pointers and connects the controls to
 * the panel's slots. The short inline slots pass straight on to the logic object, which reaches
 * the controls again through its pointer back to the panel. What the user asks for leaves the page
 * through signals, so the page itself needs no knowledge of who answers them.
 */
#pragma once
// The administrator's job creator tab: pick a profile and save, ask for a scan, compose a job
// (market, route, cargo, urgency), keep it in dispatch lists or the clipboard and hand the
// finished request out. The page opens no game file: scanning, measuring and writing belong
// to collaborators given to it or listening to its signals. GUI thread only.
#include <functional>
#include <memory>
#include <optional>

#include <QButtonGroup>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include "models/dispatch_list.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace halv {

class SaveEditor;
class JobCreatorPanel;

// Owned by the panel through a unique_ptr and pointing back at it with a raw pointer. It is
// defined in full before the panel because the panel's inline slots call its methods.
class JobCreatorLogic {
 public:
  explicit JobCreatorLogic(JobCreatorPanel* panel) : panel(panel) {}

  void update_cargo_list();
  void on_source_city_changed(const QString& city);
  void on_dest_city_changed(const QString& city);
  void update_company_combos();
  void update_distance();
  void generate_random_route();
  // The result can be empty, so a caller has to test it before reading the map.
  std::optional<QVariantMap> create_job();
  DispatcherJobData get_job_data_for_dispatch() const;
  void load_job_data(const DispatcherJobData& job);
  void copy_to_clipboard();
  void paste_from_clipboard();

  JobCreatorPanel* panel;
  double current_distance = 0;

 private:
  QString urgency_value() const;
  QString base_trailer_text() const;
  QStringList all_companies() const;
};

// One row for a list of folders; update_profiles and update_saves both take it.
struct FolderEntry {
  QString name;
  qint64 time = 0;  // Unix seconds
  QString path;
};

class JobCreatorPanel : public QWidget {
  Q_OBJECT

 public:
  explicit JobCreatorPanel(QWidget* parent = nullptr);
  ~JobCreatorPanel() override;

  void update_data(const QVariantMap& scan);
  void set_save_editor(SaveEditor* editor);
  void set_dispatch_manager(DispatchListManager* manager);
  void update_profiles(const QList<FolderEntry>& entries);
  void update_saves(const QList<FolderEntry>& entries);
  void refresh_dispatch_list();
  void retranslate();

  // The trailer's display name: last path part without ".sii", or last dotted part, in title case.
  static QString trailer_display_name(const QString& trailer);
  // Stands in for the name dialog in tests; returns empty for a cancelled dialog.
  std::function<QString()> ask_list_name;

  // Fields.
  QMap<QString, QStringList> city_companies_map;
  QStringList all_cargoes;
  QStringList compatible_cargoes;
  // Null until an editor is handed in, so code that uses it has to allow for a panel without one.
  // The same holds for dispatch_manager.
  SaveEditor* save_editor = nullptr;
  DispatchListManager* dispatch_manager = nullptr;
  QSet<QString> discovered_cities;
  QSet<QString> discovered_cargoes;
  std::optional<QString> selected_save_path;
  std::unique_ptr<JobCreatorLogic> logic;

  // Controls.
  QWidget* title_container = nullptr;
  // The control pointers are null until setup_ui assigns them. The controls belong to Qt's parent
  // tree, which deletes them with the panel, so they must not be deleted by hand.
  QLabel* title_label = nullptr;
  QLabel* info_label = nullptr;
  QGroupBox* selection_group = nullptr;
  QLabel* profile_label = nullptr;
  QComboBox* profile_combo = nullptr;
  QPushButton* refresh_profiles_btn = nullptr;
  QLabel* save_label = nullptr;
  QComboBox* save_combo = nullptr;
  QPushButton* scan_btn = nullptr;
  QLabel* scan_status = nullptr;
  QGroupBox* type_group = nullptr;
  QButtonGroup* job_type_group = nullptr;
  QRadioButton* radio_freight = nullptr;
  QRadioButton* radio_cargo = nullptr;
  QRadioButton* radio_active = nullptr;
  QLabel* trailer_info_label = nullptr;
  QGroupBox* route_group = nullptr;
  QLabel* source_city_label = nullptr;
  QComboBox* source_combo = nullptr;
  QLabel* source_company_label = nullptr;
  QComboBox* source_company_combo = nullptr;
  QLabel* dest_city_label = nullptr;
  QComboBox* dest_combo = nullptr;
  QLabel* dest_company_label = nullptr;
  QComboBox* dest_company_combo = nullptr;
  QGroupBox* cargo_group = nullptr;
  QLabel* cargo_label_ui = nullptr;
  QComboBox* cargo_combo = nullptr;
  QLabel* urgency_label = nullptr;
  QComboBox* urgency_combo = nullptr;
  QCheckBox* filter_undiscovered_check = nullptr;
  QLabel* distance_label = nullptr;
  QGroupBox* dispatch_group = nullptr;
  QLabel* dispatch_label = nullptr;
  QComboBox* dispatch_combo = nullptr;
  QPushButton* save_dispatch_btn = nullptr;
  QPushButton* load_dispatch_btn = nullptr;
  QPushButton* new_dispatch_btn = nullptr;
  QGroupBox* action_group = nullptr;
  QPushButton* copy_btn = nullptr;
  QPushButton* paste_btn = nullptr;
  QPushButton* random_btn = nullptr;
  QPushButton* create_btn = nullptr;

 signals:
  void scan_requested(const QString& game_sii_path);
  void load_profiles_requested();
  void profile_changed_requested(const QString& profile_path);
  void create_job_requested(const QVariantMap& request);

 public slots:
  void on_profile_changed(int index);
  void on_load_save_clicked();
  void on_save_dispatch_clicked();
  void on_load_dispatch_clicked();
  void on_new_dispatch_clicked();
  void on_create_clicked();
  void _on_filter_changed(bool checked);
  // The one-line slots from here on use logic without a null check. A combo or radio button
  // changed by code fires them just as a click does, so logic must be set before connected
  // controls are filled.
  void _update_cargo_list() { logic->update_cargo_list(); }
  void _update_company_combos() { logic->update_company_combos(); }
  void _on_source_city_changed(const QString& city) { logic->on_source_city_changed(city); }
  void _on_dest_city_changed(const QString& city) { logic->on_dest_city_changed(city); }
  void _update_distance() { logic->update_distance(); }
  void on_random_clicked() { logic->generate_random_route(); }
  void on_copy_clicked() { logic->copy_to_clipboard(); }
  void on_paste_clicked() { logic->paste_from_clipboard(); }

 public:
  void _select_dispatch(const QString& unique_id);
  // Picks just the colours of the scan status line; the text is passed separately. status_style
  // maps Error to red, Loading to yellow, Loaded to green and Ready to grey.
  enum class StatusLook { Ready, Error, Loading, Loaded };
  void set_status(const QString& text, StatusLook look);

 private:
  QString prompt_list_name();
};

// Stateless helpers working on the panel they are given. setup_ui is meant for one call per panel,
// because Qt does not install a second layout on a widget that has one, while retranslate_ui can
// be repeated after each language change.
struct JobCreatorUIBuilder {
  static void setup_ui(JobCreatorPanel* panel);
  static void retranslate_ui(JobCreatorPanel* panel);
  static QString _get_button_style(const QString& palette, bool large = false);
  static QString _get_radio_style();
  static QString status_style(JobCreatorPanel::StatusLook look);
};

}  // namespace halv
