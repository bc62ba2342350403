#include "updater_texts.h"

#include "updater_log.h"

#include <algorithm>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

namespace updater {

namespace {

QJsonObject g_texts;

}  // namespace

void load_texts(const QString& install_dir) {
  g_texts = QJsonObject();
  // The program keeps its language in its settings store; English when the player chose none.
  const QSettings store(QStringLiteral("Nimbrel"), QStringLiteral("HalvestaPro"));
  QString language = store.value(QStringLiteral("ui/language"), QStringLiteral("en")).toString();
  // It becomes part of a path.
  if (language.size() > 8 || !std::all_of(language.cbegin(), language.cend(), [](QChar c) { return c >= u'a' && c <= u'z'; }))
    language = QStringLiteral("en");
  QFile file(install_dir + QStringLiteral("/locales/") + language + QStringLiteral(".json"));
  if (!file.open(QIODevice::ReadOnly)) {
    log_info(QStringLiteral("Language file not found: ") + file.fileName());
    return;
  }
  // The language files are small; a damaged or huge one is not read.
  if (file.size() > 4 * 1024 * 1024) return;
  const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
  g_texts = doc.object().value(QStringLiteral("updater")).toObject();
  log_info(QStringLiteral("Language: ") + language);
}

QString text(const char* key, const char* polish) {
  const QJsonValue v = g_texts.value(QLatin1String(key));
  return v.isString() && !v.toString().isEmpty() ? v.toString() : QString::fromUtf8(polish);
}

}  // namespace updater
