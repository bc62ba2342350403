// Every key the program looks up has its text in both language files, so neither language
// falls back to the call site's default (which is Polish for most keys). The keys are read
// from the sources: literal keys of the look-up calls and of their per-file wrappers, the
// (key, default) tables, and the families the code builds at run time.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include "test_support.h"
#include "ui/admin/time_control_panel.h"
#include "ui/overlay_page/overlay_widgets_tab.h"

namespace {

const QString kSource = QStringLiteral(NIMBREL_SOURCE_DIR);

QJsonObject load(const QString& code) {
  QFile f(kSource + "/locales/" + code + ".json");
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(f.readAll()).object();
}

// The text under a dotted key, or an empty text when any step is missing or not a text.
QString text_of(const QJsonObject& root, const QString& key) {
  const QStringList parts = key.split('.');
  QJsonObject at = root;
  for (int i = 0; i + 1 < parts.size(); ++i) {
    if (!at.value(parts[i]).isObject()) return {};
    at = at.value(parts[i]).toObject();
  }
  return at.value(parts.last()).toString();
}

void leaf_keys(const QJsonObject& o, const QString& prefix, QSet<QString>* out) {
  for (auto it = o.begin(); it != o.end(); ++it) {
    const QString key = prefix.isEmpty() ? it.key() : prefix + "." + it.key();
    if (it.value().isObject()) leaf_keys(it.value().toObject(), key, out);
    else out->insert(key);
  }
}

// Root keys (without a dot) that tables may hold, by their family's prefix.
const QStringList kRootFamilies = {"overlay_", "login_", "update_", "breaks_", "unit_",
                                   "chat_",    "confirm_", "splash_", "system_", "day_"};

struct Found {
  QMap<QString, QString> where;  // key -> first file that uses it
};

void scan_file(const QString& path, const QSet<QString>& families, Found* found) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return;
  const QString src = QString::fromUtf8(f.readAll());
  const QString rel = QDir(kSource).relativeFilePath(path);
  static const QRegularExpression key_shape(QStringLiteral("^[a-z][a-z0-9_]*(\\.[a-z0-9_]+)*$"));
  auto add = [&](const QString& key) {
    if (key_shape.match(key).hasMatch() && !found->where.contains(key)) found->where.insert(key, rel);
  };

  // Look-up functions: get_tr and translate, and this file's one-line wrappers around get_tr
  // (with the prefix they put in front of the key, if any).
  QMap<QString, QString> lookups = {{"get_tr", ""}, {"translate", ""}, {"tr_", ""}};
  static const QRegularExpression wrapper(QStringLiteral(
      R"re(QString\s+(\w+)\(const (?:char\s*\*|QString\s*&)\s*\w+[^)]*\)\s*(?:const\s*)?\{[^{}]*?get_tr\()re"
      R"re((?:QStringLiteral\("([^"]*)"\)\s*\+)?)re"));
  static const QRegularExpression prefixer(
      QStringLiteral(R"re(QString\s+(\w+)\(const char\s*\*\s*\w+\)\s*\{\s*return QStringLiteral\("([^"]*)"\)\s*\+)re"));
  for (const auto* re : {&wrapper, &prefixer}) {
    for (auto it = re->globalMatch(src); it.hasNext();) {
      const auto m = it.next();
      lookups.insert(m.captured(1), m.captured(2));
    }
  }
  for (auto l = lookups.begin(); l != lookups.end(); ++l) {
    // The literal must be the whole key argument (a literal followed by "+" is a prefix).
    const QRegularExpression call(
        QStringLiteral(R"re((?<![\w.>:])%1\(\s*(?:QStringLiteral\(|QLatin1String\(|u\(|QString::fromUtf8\()re"
                       R"re(|QString::fromLatin1\()?\s*"([^"\\]*)"(?:\s*\))?\s*(?:,|\)(?!\s*\+)))re")
            .arg(QRegularExpression::escape(l.key())));
    for (auto it = call.globalMatch(src); it.hasNext();) add(l.value() + it.next().captured(1));
  }

  // Tables of {key, default} entries (the key may follow other members of the entry), and local
  // helpers called with a key and its default. The default is only looked at, not taken, so
  // that an entry's key right after another member's text is still seen.
  static const QRegularExpression pair(
      QStringLiteral(R"re([{,(]\s*"([a-z][a-z0-9_.]*)"(?=\s*,\s*(?:u8)?"))re"));
  for (auto it = pair.globalMatch(src); it.hasNext();) {
    const QString key = it.next().captured(1);
    const bool dotted_family = key.contains('.') && families.contains(key.section('.', 0, 0));
    const bool root_family =
        !key.contains('.') && std::any_of(kRootFamilies.begin(), kRootFamilies.end(),
                                          [&](const QString& p) { return key.startsWith(p); });
    if (dotted_family || root_family) add(key);
  }
}

Found collect_keys(const QSet<QString>& families) {
  Found found;
  for (const char* dir : {"app", "core", "ui", "storage", "models", "halvpro"}) {
    QDirIterator it(kSource + "/" + dir, {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) scan_file(it.next(), families, &found);
  }
  // Keys built at run time.
  auto built = [&](const QString& key, const char* where) { found.where.insert(key, QString::fromLatin1(where)); };
  for (const char* day : {"mon", "tue", "wed", "thu", "fri", "sat", "sun"}) {
    built(QStringLiteral("ui.days.") + day, "job panel weekday");
    built(QStringLiteral("breaks_day_") + day, "break recorder day keys");
  }
  for (const char* unit : {"km", "kmh", "mph"}) built(QStringLiteral("unit_") + unit, "speed unit");
  for (const QString& c : halv::OverlayWidgetsTab::categories()) built("ui.overlay.cat_" + c, "overlay categories");
  for (const auto& e : halv::OverlayWidgetsTab::catalogue())
    built("ui.overlay.widgets." + QString::fromLatin1(e.type).remove(QRegularExpression("^atomic_")), "overlay catalogue");
  for (double m : {0.3, 0.6, 1.0, 1.5, 2.0})
    built("ui.time_control_legacy." + halv::TimeControlPanel::speed_key(m), "time control speed");
  // The assistant's tips: "tips.<id>_title", "_message", and "_action" unless the hint is nullptr.
  QFile rules(kSource + "/app/assistant/assistant_rules.cpp");
  if (rules.open(QIODevice::ReadOnly)) {
    static const QRegularExpression tip(QStringLiteral(
        R"re(make\(\s*"([a-z0-9_]+)",\s*P::\w+,[^,]+,\s*"(?:[^"\\]|\\.)*",\s*"(?:[^"\\]|\\.)*",\s*(nullptr|"))re"));
    for (auto it = tip.globalMatch(QString::fromUtf8(rules.readAll())); it.hasNext();) {
      const auto m = it.next();
      QStringList parts = {"title", "message"};
      if (m.captured(2) != "nullptr") parts << "action";
      for (const QString& part : parts) built("tips." + m.captured(1) + "_" + part, "assistant tip");
    }
  }
  return found;
}

}  // namespace

TEST(KeyCoverage, EveryLookedUpKeyIsInBothLanguages) {
  const QJsonObject en = load("en"), pl = load("pl");
  ASSERT_FALSE(en.isEmpty());
  ASSERT_FALSE(pl.isEmpty());
  QSet<QString> families;
  for (const QJsonObject* o : {&en, &pl})
    for (auto it = o->begin(); it != o->end(); ++it)
      if (it.value().isObject()) families.insert(it.key());

  const Found found = collect_keys(families);
  // The scan itself still sees every form of call site.
  for (const char* sample : {"ui.tabs.stats", "messages.ready", "ui.time_control_legacy.title", "login_title",
                             "ui.job_creator.title", "ui.stats.table_col_reason", "overlay_widget_fuel",
                             "cancellation_reasons.unknown", "ui.reports.history_title", "tips.break_urgent_action",
                             "tips.good_income_job_message"})
    EXPECT_TRUE(found.where.contains(sample)) << sample;
  EXPECT_GT(found.where.size(), 400);

  QStringList missing;
  for (auto it = found.where.begin(); it != found.where.end(); ++it) {
    for (const auto& [code, file] : {std::pair{"en", &en}, std::pair{"pl", &pl}})
      if (text_of(*file, it.key()).isEmpty()) missing << QStringLiteral("%1: %2 (%3)").arg(code, it.key(), it.value());
  }
  EXPECT_TRUE(missing.isEmpty()) << missing.size() << " missing:\n" << missing.join('\n').toStdString();
}

TEST(KeyCoverage, BothFilesHoldTheSameKeys) {
  QSet<QString> en, pl;
  leaf_keys(load("en"), {}, &en);
  leaf_keys(load("pl"), {}, &pl);
  EXPECT_GT(en.size(), 0);
  QStringList only_en = QStringList(QSet(en).subtract(pl).values()), only_pl = QStringList(QSet(pl).subtract(en).values());
  only_en.sort();
  only_pl.sort();
  EXPECT_TRUE(only_en.isEmpty()) << "only in en.json: " << only_en.join(", ").toStdString();
  EXPECT_TRUE(only_pl.isEmpty()) << "only in pl.json: " << only_pl.join(", ").toStdString();
}
