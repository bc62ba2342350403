/*
 * Builds named overlay layouts, holds them in memory and turns them into JSON text and back. A
 * preset collects widget and group entries as JSON; from_dict is the gate through which stored and
 * imported data must pass before it becomes a preset. The manager keeps presets by name in a hash
 * and their order in a separate list, and saving, loading from settings and importing all go
 * through put, which keeps the two in step. Changes stay in memory until save_to_settings is
 * called; export and import work on one preset and one file at a time.
 */
#include "ui/overlay/layout_presets.h"

#include <cmath>

#include <QDateTime>
#include <QFile>

#include "app/file_writer.h"
#include "ui/overlay/overlay_log.h"

namespace halv::overlay {

namespace {

// A function-local static exists from its first use on, so a preset built during static
// initialisation still finds a valid (empty) clock.
PresetClock& clock_slot() {
  static PresetClock clock;
  return clock;
}

QString now_text() {
  const auto& clock = clock_slot();
  return preset_timestamp(clock ? clock() : std::chrono::system_clock::now());
}

std::string utf8(const QString& s) { return s.toStdString(); }

// Throws if the value is not a string, so callers check is_string first.
QString qstr(const PresetJson& v) { return QString::fromStdString(v.get<std::string>()); }

// Scalars through the library (escapes, shortest round-trip numbers); invalid UTF-8 cannot
// stop a write, it is replaced.
std::string dump_scalar(const PresetJson& v) {
  // -1 asks for a single line, and true escapes all non-ASCII characters.
  return v.dump(-1, ' ', true, PresetJson::error_handler_t::replace);
}

// The library's own one-line form puts no space after commas and colons, so containers are walked
// here and just keys and scalars go to the library. {"a":[1,2]} comes out as {"a": [1, 2]}.
void dump_compact_into(const PresetJson& v, std::string& out) {
  if (v.is_object()) {
    out += '{';
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out += ", ";
      first = false;
      // The key is wrapped as a JSON string to get its quotes and escapes the same way as a value.
      out += dump_scalar(PresetJson(it.key()));
      out += ": ";
      dump_compact_into(it.value(), out);
    }
    out += '}';
  } else if (v.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& item : v) {
      if (!first) out += ", ";
      first = false;
      dump_compact_into(item, out);
    }
    out += ']';
  } else {
    out += dump_scalar(v);
  }
}

}  // namespace

void set_preset_clock(PresetClock clock) { clock_slot() = std::move(clock); }

QString preset_timestamp(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto us = duration_cast<microseconds>(t.time_since_epoch()).count();
  auto secs = us / 1'000'000;
  auto frac = us % 1'000'000;
  // Division truncates towards zero, so a time before 1970 leaves a negative fraction. Borrowing a
  // second fixes it: -1,500,000 µs gives -1 s and -500,000 µs, which becomes -2 s and 500,000 µs.
  if (frac < 0) {
    frac += 1'000'000;
    secs -= 1;
  }
  QString text = QDateTime::fromSecsSinceEpoch(secs).toString("yyyy-MM-ddTHH:mm:ss");
  // Padded to six digits, as 5000 µs must read .005000 and not .5000.
  if (frac != 0) text += QString(".%1").arg(frac, 6, 10, QChar('0'));
  return text;
}

QString dump_preset_compact(const PresetJson& value) {
  std::string out;
  dump_compact_into(value, out);
  return QString::fromStdString(out);
}

QString dump_preset_indented(const PresetJson& value) {
  return QString::fromStdString(value.dump(2, ' ', true, PresetJson::error_handler_t::replace));
}

// ---- LayoutPreset ----------------------------------------------------------------------------

LayoutPreset::LayoutPreset(QString name_in) : name(std::move(name_in)) {
  // The clock is read once, so both stamps of a new preset are equal.
  created = now_text();
  modified = created;
}

void LayoutPreset::add_widget_config(const QString& widget_id, bool visible, int x, int y, int width, int height,
                                     double scale) {
  PresetJson entry = PresetJson::object();
  entry["visible"] = visible;
  entry["x"] = x;
  entry["y"] = y;
  entry["width"] = width;
  entry["height"] = height;
  // JSON holds no NaN or infinity; such a value would make the stored text unreadable.
  entry["scale"] = std::isfinite(scale) ? scale : 1.0;
  // Recording an id again replaces its entry but leaves it at its first position in the order.
  widgets[utf8(widget_id)] = std::move(entry);
  modified = now_text();
}

void LayoutPreset::add_group_config(const QString& group_id, const QStringList& widget_ids,
                                    const QString& layout_type) {
  // Groups are appended without looking for an equal group_id, and the widget ids are not checked
  // against the recorded widgets.
  PresetJson entry = PresetJson::object();
  entry["group_id"] = utf8(group_id);
  PresetJson ids = PresetJson::array();
  for (const auto& id : widget_ids) ids.push_back(utf8(id));
  entry["widgets"] = std::move(ids);
  entry["layout_type"] = utf8(layout_type);
  groups.push_back(std::move(entry));
  modified = now_text();
}

std::optional<PresetJson> LayoutPreset::get_widget_config(const QString& widget_id) const {
  const auto it = widgets.find(utf8(widget_id));
  if (it == widgets.end()) return std::nullopt;
  return *it;
}

// Name and both time stamps stay, which lets save_current_layout refill a preset without losing
// its creation time.
void LayoutPreset::clear_configs() {
  widgets = PresetJson::object();
  groups = PresetJson::array();
}

PresetJson LayoutPreset::to_dict() const {
  PresetJson d = PresetJson::object();
  d["name"] = utf8(name);
  d["created"] = utf8(created);
  d["modified"] = utf8(modified);
  d["widgets"] = widgets;
  d["groups"] = groups;
  return d;
}

// The first failed check ends the reading, so no partly filled preset gets out. Absent widgets or
// groups are accepted and stay empty.
std::optional<LayoutPreset> LayoutPreset::from_dict(const PresetJson& data, QString* error) {
  auto fail = [&](const char* why) {
    if (error) *error = QString::fromUtf8(why);
    return std::optional<LayoutPreset>();
  };
  if (!data.is_object()) return fail("not a JSON object");
  const auto name_it = data.find("name");
  if (name_it == data.end()) return fail("missing 'name'");
  if (!name_it->is_string()) return fail("'name' is not a text");
  // The constructor stamps the current time, which remains wherever the stored created or modified
  // is absent or not a string.
  LayoutPreset p(qstr(*name_it));
  if (auto it = data.find("created"); it != data.end() && it->is_string()) p.created = qstr(*it);
  if (auto it = data.find("modified"); it != data.end() && it->is_string()) p.modified = qstr(*it);
  if (auto it = data.find("widgets"); it != data.end()) {
    if (!it->is_object()) return fail("'widgets' is not an object");
    // Iterating a JSON object yields its values, here the widget entries. Their members are not
    // checked, nor are the entries of groups below.
    for (const auto& entry : *it)
      if (!entry.is_object()) return fail("a widget entry is not an object");
    p.widgets = *it;
  }
  if (auto it = data.find("groups"); it != data.end()) {
    if (!it->is_array()) return fail("'groups' is not a list");
    p.groups = *it;
  }
  return p;
}

QString LayoutPreset::to_string() const {
  return QString("LayoutPreset(name='%1', widgets=%2, groups=%3)")
      .arg(name)
      .arg(widgets.size())
      .arg(groups.size());
}

// ---- LayoutPresetManager -----------------------------------------------------------------------

LayoutPresetManager::LayoutPresetManager(QObject* parent) : QObject(parent) {}

// A known name keeps its place in the order and gets new content; a new one goes to the end.
// Neither the preset limit nor the name is checked here, that is up to the callers.
void LayoutPresetManager::put(const LayoutPreset& preset) {
  if (!presets_.contains(preset.name)) order_.append(preset.name);
  presets_.insert(preset.name, preset);
}

bool LayoutPresetManager::save_current_layout(const QString& name, const WidgetConfigs& widget_configs,
                                              const QList<QVariantMap>& group_configs) {
  // The limit applies to new names alone: with five presets held, saving under one of their names
  // still works and a sixth name is refused.
  if (!presets_.contains(name) && order_.size() >= MAX_PRESETS) {
    qCWarning(lc_overlay).noquote() << QString("[PRESET_MANAGER] Cannot save: max %1 presets reached").arg(MAX_PRESETS);
    return false;
  }
  // Trimming serves this test only; the name is stored with its spaces, so "A" and "A " are two
  // presets.
  if (name.trimmed().isEmpty()) {
    qCWarning(lc_overlay).noquote() << "[PRESET_MANAGER] Cannot save: invalid preset name";
    return false;
  }
  // Works on a copy, so the stored preset is untouched until put. Overwriting keeps the original
  // creation time.
  LayoutPreset preset = presets_.contains(name) ? presets_.value(name) : LayoutPreset(name);
  preset.clear_configs();
  for (const auto& [id, c] : widget_configs) {
    // Values the caller left out become a visible 100 x 80 widget at the origin with scale 1.
    preset.add_widget_config(id, c.value("visible", true).toBool(), c.value("x", 0).toInt(), c.value("y", 0).toInt(),
                             c.value("width", 100).toInt(), c.value("height", 80).toInt(),
                             c.value("scale", 1.0).toDouble());
  }
  for (const auto& g : group_configs) {
    preset.add_group_config(g.value("group_id", QString()).toString(), g.value("widgets").toStringList(),
                            g.value("layout_type", QStringLiteral("horizontal")).toString());
  }
  // Stored and made current before the signal, so a slot that asks the manager sees the new state.
  put(preset);
  current_ = name;
  qCInfo(lc_overlay).noquote() << QString("[PRESET_MANAGER] Saved preset: %1 (%2 widgets, %3 groups)")
                                      .arg(name)
                                      .arg(preset.widgets.size())
                                      .arg(preset.groups.size());
  emit preset_saved(name);
  return true;
}

// Marks the preset as current and hands out a copy; applying it to the widgets is left to the
// caller or to the slots of preset_loaded.
std::optional<LayoutPreset> LayoutPresetManager::load_preset(const QString& name) {
  if (!presets_.contains(name)) {
    qCWarning(lc_overlay).noquote() << "[PRESET_MANAGER] Preset not found: " + name;
    return std::nullopt;
  }
  current_ = name;
  emit preset_loaded(name);
  return presets_.value(name);
}

bool LayoutPresetManager::delete_preset(const QString& name) {
  if (!presets_.contains(name)) {
    qCWarning(lc_overlay).noquote() << "[PRESET_MANAGER] Cannot delete: preset not found: " + name;
    return false;
  }
  presets_.remove(name);
  order_.removeAll(name);
  // Deleting a preset other than the current one leaves the current name alone.
  if (current_ == name) current_.clear();
  emit preset_deleted(name);
  return true;
}

std::optional<LayoutPreset> LayoutPresetManager::get_preset(const QString& name) const {
  if (!presets_.contains(name)) return std::nullopt;
  return presets_.value(name);
}

// Presets are numbered from 0 in list order. After a deletion the store may still hold texts at
// higher indices; loading stops at count and does not read them.
void LayoutPresetManager::save_to_settings(QSettings* settings) const {
  settings->setValue("overlay/presets/count", int(order_.size()));
  settings->setValue("overlay/presets/current", current_);
  for (int i = 0; i < order_.size(); ++i)
    settings->setValue(QString("overlay/presets/%1/data").arg(i), dump_preset_compact(presets_.value(order_[i]).to_dict()));
  settings->sync();
}

// Adds to the presets already held, replacing those of the same name. A stored preset that cannot
// be read is logged and skipped, so one broken entry does not cost the others.
void LayoutPresetManager::load_from_settings(QSettings* settings) {
  bool ok = false;
  const int count = settings->value("overlay/presets/count", 0).toInt(&ok);
  // An absent count gives the default 0 with ok set, so a first start reads nothing and logs
  // nothing.
  if (!ok && settings->contains("overlay/presets/count"))
    qCWarning(lc_overlay).noquote() << "[PRESET_MANAGER] Stored preset count is not a number; no presets read";
  current_ = settings->value("overlay/presets/current", QString()).toString();
  for (int i = 0; ok && i < count; ++i) {
    const QString text = settings->value(QString("overlay/presets/%1/data").arg(i)).toString();
    if (text.isEmpty()) continue;
    QString error;
    std::optional<LayoutPreset> preset;
    // Malformed JSON throws while unsuitable content returns nothing; both end with an empty
    // preset and a reason in error.
    try {
      preset = LayoutPreset::from_dict(PresetJson::parse(text.toStdString()), &error);
    } catch (const PresetJson::exception& e) {
      error = QString::fromUtf8(e.what());
    }
    if (!preset) {
      qCCritical(lc_overlay).noquote() << QString("[PRESET_MANAGER] Failed to load preset %1: %2").arg(i).arg(error);
      continue;
    }
    // Skipped entries leave no gap: if index 1 of 0 to 2 fails, the next save writes the remaining
    // two as 0 and 1.
    put(*preset);
  }
}

bool LayoutPresetManager::export_preset(const QString& name, const QString& file_path) const {
  if (!presets_.contains(name)) {
    qCWarning(lc_overlay).noquote() << "[PRESET_MANAGER] Cannot export: preset not found: " + name;
    return false;
  }
  const QByteArray bytes = dump_preset_indented(presets_.value(name).to_dict()).toUtf8();
  QString error;
  if (!write_file_whole(file_path, bytes, FileDurability::synced, &error)) {
    qCCritical(lc_overlay).noquote() << "[PRESET_MANAGER] Failed to export preset: " + error;
    return false;
  }
  return true;
}

std::optional<QString> LayoutPresetManager::import_preset(const QString& file_path) {
  // Checked before the file is read, since an import always adds a preset and never overwrites
  // one.
  if (order_.size() >= MAX_PRESETS) {
    qCWarning(lc_overlay).noquote() << QString("[PRESET_MANAGER] Cannot import: max %1 presets reached").arg(MAX_PRESETS);
    return std::nullopt;
  }
  QString error;
  std::optional<LayoutPreset> preset;
  if (const FileRead read = read_small_file(file_path); !read.ok()) {
    error = read.status == FileReadStatus::missing ? QStringLiteral("no such file: ") + file_path : read.error;
  } else {
    try {
      preset = LayoutPreset::from_dict(PresetJson::parse(read.bytes.toStdString()), &error);
    } catch (const PresetJson::exception& e) {
      error = QString::fromUtf8(e.what());
    }
  }
  if (!preset) {
    qCCritical(lc_overlay).noquote() << "[PRESET_MANAGER] Failed to import preset: " + error;
    return std::nullopt;
  }
  const QString base = preset->name;
  // The suffix is always put on the original name: with "Race" and "Race_1" taken, the import
  // becomes "Race_2", not "Race_1_1".
  for (int n = 1; presets_.contains(preset->name); ++n) preset->name = QString("%1_%2").arg(base).arg(n);
  put(*preset);
  // The name may differ from the one in the file, so callers must use this result. The import does
  // not become the current preset and emits no signal.
  return preset->name;
}

// Emits no preset_deleted, and the settings store keeps its presets until the next
// save_to_settings.
void LayoutPresetManager::clear_all_presets() {
  presets_.clear();
  order_.clear();
  current_.clear();
}

}  // namespace halv::overlay
