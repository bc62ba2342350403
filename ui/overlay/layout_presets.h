#pragma once
// Named overlay layouts (up to five): which widget is shown and where it sits. The presets are
// kept in the overlay's settings store as JSON texts, one per index.
#include <chrono>
#include <functional>
#include <optional>

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <nlohmann/json.hpp>

namespace halv::overlay {

// Ordered, so widget and group entries keep the order in which they were recorded.
using PresetJson = nlohmann::ordered_json;
// Widget id with its entry (visible, x, y, width, height, scale), in recording order.
using WidgetConfigs = QList<QPair<QString, QVariantMap>>;

using PresetClock = std::function<std::chrono::system_clock::time_point()>;
// Tests replace the clock that stamps `created` and `modified`; an empty one restores the system's.
void set_preset_clock(PresetClock clock);
// Local time as YYYY-MM-DDTHH:MM:SS.ffffff, the fraction left out when it is zero.
QString preset_timestamp(std::chrono::system_clock::time_point t);

class LayoutPreset {
 public:
  explicit LayoutPreset(QString name = QString());

  void add_widget_config(const QString& widget_id, bool visible, int x, int y, int width, int height,
                         double scale = 1.0);
  void add_group_config(const QString& group_id, const QStringList& widget_ids, const QString& layout_type);
  std::optional<PresetJson> get_widget_config(const QString& widget_id) const;
  const PresetJson& get_all_widget_configs() const { return widgets; }
  const PresetJson& get_all_group_configs() const { return groups; }
  void clear_configs();

  PresetJson to_dict() const;
  // Fails (with the reason in `error`) without a text `name` or with widgets/groups of the wrong kind.
  static std::optional<LayoutPreset> from_dict(const PresetJson& data, QString* error);
  QString to_string() const;

  QString name;
  QString created;
  QString modified;
  PresetJson widgets = PresetJson::object();
  PresetJson groups = PresetJson::array();
};

// The settings store's form: one line, ", " between members, ": " after keys, non-ASCII as \u escapes.
QString dump_preset_compact(const PresetJson& value);
// The export form: indented by two spaces, non-ASCII escaped the same way.
QString dump_preset_indented(const PresetJson& value);

class LayoutPresetManager : public QObject {
  Q_OBJECT
 public:
  static constexpr int MAX_PRESETS = 5;

  explicit LayoutPresetManager(QObject* parent = nullptr);

  bool save_current_layout(const QString& name, const WidgetConfigs& widget_configs,
                           const QList<QVariantMap>& group_configs);
  std::optional<LayoutPreset> load_preset(const QString& name);
  bool delete_preset(const QString& name);
  std::optional<LayoutPreset> get_preset(const QString& name) const;
  QStringList get_all_presets() const { return order_; }
  int get_preset_count() const { return order_.size(); }
  int preset_count() const { return get_preset_count(); }
  bool can_add_preset() const { return order_.size() < MAX_PRESETS; }
  QString get_current_preset_name() const { return current_; }

  void save_to_settings(QSettings* settings) const;
  void load_from_settings(QSettings* settings);

  bool export_preset(const QString& name, const QString& file_path) const;
  std::optional<QString> import_preset(const QString& file_path);
  void clear_all_presets();

 signals:
  void preset_saved(const QString& name);
  void preset_loaded(const QString& name);
  void preset_deleted(const QString& name);

 private:
  void put(const LayoutPreset& preset);

  QStringList order_;
  QHash<QString, LayoutPreset> presets_;
  QString current_;
};

}  // namespace halv::overlay
