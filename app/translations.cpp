/*
 * Turns dotted keys into texts from JSON files, one per language, which are read when the manager
 * is built and only looked up after that. A lookup walks the current language's object and falls
 * back to the given default or to the key itself, so a missing file or key yields a text and not
 * an error. A reverse index from text to key lets a text given in one language be given in
 * another. A change of language stores the choice, swaps Qt's own translator and then signals. The
 * language code is what changes after construction, so it sits behind the mutex.
 */
#include "app/translations.h"

#include "app/truthy.h"

#include <cstdio>
#include <functional>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLibraryInfo>
#include <QPointer>
#include <QSettings>
#include <QThread>
#include <QTranslator>

#include "app/file_writer.h"
#include "platform/system.h"

namespace halv {

namespace {

// Each code is also the name of its file, so "pl" is read from pl.json; a file for a code not
// listed here is not opened.
const QList<QPair<QString, QString>>& supported_languages() {
  static const QList<QPair<QString, QString>> languages = {{"en", "English"},
                                                           {"pl", "Polski"},
                                                           {"de", "Deutsch"},
                                                           {"es", QString::fromUtf8("Español")},
                                                           {"fr", QString::fromUtf8("Français")}};
  return languages;
}

bool is_supported(const QString& code) {
  for (const auto& entry : supported_languages())
    if (entry.first == code) return true;
  return false;
}

// These lines go to the standard output, not to the application log.
void console(const QString& line) {
  std::fputs((line + '\n').toUtf8().constData(), stdout);
  std::fflush(stdout);
}


// QJsonDocument takes only an object or an array at the top, so other values are wrapped in a
// one-element array and the outer brackets cut off: 42 becomes [42] and then 42.
QString text_form(const QJsonValue& v) {
  if (v.isString()) return v.toString();
  if (v.isObject()) return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
  const QByteArray text = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(text.mid(1, text.size() - 2));
}

QSettings language_store() { return QSettings(QStringLiteral("Nimbrel"), QStringLiteral("HalvestaPro")); }

}  // namespace

void LanguageManager::follow_in_qt_texts(const QString& code) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  // The code is captured by value because the call may run from the event loop after this function
  // has returned.
  auto apply = [code] {
    // Keeps the installed translator between calls, so the old one can be removed first. It is
    // touched only on the application's thread and needs no lock.
    static QPointer<QTranslator> current;
    if (current) {
      QCoreApplication::removeTranslator(current);
      delete current;
    }
    // Qt's built-in texts are English, so removing the previous translator is enough.
    if (code == QLatin1String("en")) return;
    auto* translator = new QTranslator(QCoreApplication::instance());
    const QString name = QStringLiteral("qtbase_") + code;
    if (translator->load(name, QCoreApplication::applicationDirPath() + QStringLiteral("/translations")) ||
        translator->load(name, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
      QCoreApplication::installTranslator(translator);
      current = translator;
    } else {
      console("[i18n] Qt's own texts stay in English: no " + name + ".qm found");
      delete translator;
    }
  };
  // Translators are installed on the application's thread.
  if (QThread::currentThread() == app->thread())
    apply();
  else
    QMetaObject::invokeMethod(app, apply, Qt::QueuedConnection);
}

QString LanguageManager::default_locales_dir() {
  QString dir;
  if (QCoreApplication::instance()) {
    dir = QCoreApplication::applicationDirPath();
  } else {
    // applicationDirPath() needs an application object; without one the folder is found from an
    // address inside this module.
    static const int anchor = 0;
    dir = QFileInfo(QString::fromStdString(platform::module_path(&anchor))).absolutePath();
  }
  return dir + "/locales";
}

LanguageManager::LanguageManager(const QString& locales_dir, QObject* parent)
    : QObject(parent), locales_dir_(locales_dir.isEmpty() ? default_locales_dir() : locales_dir) {
  language_ = language_store().value(QStringLiteral("ui/language"), QStringLiteral("en")).toString();
  follow_in_qt_texts(language_);
  // Without the folder both maps stay empty: lookups give their fallback, and
  // in_current_language() returns its text unchanged.
  if (!QDir(locales_dir_).exists()) {
    console("[i18n] Locales directory not found: " + locales_dir_);
    return;
  }
  for (const auto& entry : supported_languages()) {
    const QString path = locales_dir_ + "/" + entry.first + ".json";
    if (!QFileInfo::exists(path)) continue;
    const FileRead file = read_small_file(path);
    // A file that cannot be read or parsed is passed over, and the others still load.
    if (!file.ok()) {
      console("[i18n] Failed to load " + entry.first + ": " + file.error);
      continue;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
      console("[i18n] Failed to load " + entry.first + ": " +
              (error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("not a JSON object")));
      continue;
    }
    translations_.insert(entry.first, doc.object());
    console("[i18n] Loaded translations: " + entry.first);
  }
  // Every text of every file, to the key that gives it: the first key wins a text that several give.
  std::function<void(const QJsonObject&, const QString&)> index = [&](const QJsonObject& o, const QString& prefix) {
    for (auto it = o.begin(); it != o.end(); ++it) {
      // Nested names are joined with dots, the form translate_in() splits again: {"menu": {"open":
      // "Otwórz"}} indexes "Otwórz" under "menu.open".
      const QString key = prefix.isEmpty() ? it.key() : prefix + QLatin1Char('.') + it.key();
      if (it.value().isObject())
        index(it.value().toObject(), key);
      else if (it.value().isString() && !it.value().toString().trimmed().isEmpty() && !key_of_text_.contains(it.value().toString()))
        key_of_text_.insert(it.value().toString(), key);
    }
  };
  for (const QJsonObject& file : std::as_const(translations_)) index(file, QString());
}

// The text may come from any loaded language: its key is found first and then looked up in the
// current one. A text no file contains is returned as it is.
QString LanguageManager::in_current_language(const QString& text) const {
  const auto key = key_of_text_.constFind(text);
  return key == key_of_text_.cend() ? text : translate(*key, text);
}

QString LanguageManager::get_language() const {
  std::lock_guard<std::mutex> lock(language_mutex_);
  return language_;
}

QString LanguageManager::translate(const QString& key, const QString& default_text) const {
  return translate_in(get_language(), key, default_text);
}

QString LanguageManager::translate_in(const QString& code, const QString& key, const QString& default_text) const {
  const QString fallback = default_text.isEmpty() ? key : default_text;
  const auto file = translations_.constFind(code);
  if (file == translations_.cend()) return fallback;
  QJsonValue current = *file;
  // For "menu.open" the walk enters "menu" and then reads "open". It stops at the fallback when a
  // part is missing or when a plain value stands where an object is needed.
  for (const QString& part : key.split('.')) {
    if (!current.isObject()) return fallback;
    const QJsonObject object = current.toObject();
    const auto it = object.constFind(part);
    if (it == object.constEnd()) return fallback;
    current = *it;
  }
  return is_truthy(current) ? text_form(current) : fallback;
}

// An unsupported code changes nothing and returns false. Setting the current code again still
// stores it and signals.
bool LanguageManager::set_language(const QString& code) {
  if (!is_supported(code)) return false;
  {
    std::lock_guard<std::mutex> lock(language_mutex_);
    language_ = code;
  }
  QSettings store = language_store();
  store.setValue(QStringLiteral("ui/language"), code);
  store.sync();
  console("[i18n] Language set to: " + code);
  follow_in_qt_texts(code);
  // Sent after the new code is in place and the lock released: a slot that calls translate() gets
  // the new language, and would otherwise lock a non-recursive mutex twice.
  emit language_changed(code);
  return true;
}

QList<QPair<QString, QString>> LanguageManager::get_available_languages() const { return supported_languages(); }

LanguageManager& get_language_manager() {
  // Built once even if several threads ask first together, and never deleted, so it is still there
  // while other statics are destroyed.
  static LanguageManager* manager = [] {
    auto* m = new LanguageManager();
    // Owned by the process; when created off the GUI thread it still belongs there.
    if (QCoreApplication::instance()) m->moveToThread(QCoreApplication::instance()->thread());
    return m;
  }();
  return *manager;
}

QString get_tr(const QString& key, const QString& default_text) {
  return get_language_manager().translate(key, default_text);
}

QString translate(const QString& key, const QString& default_text) { return get_tr(key, default_text); }

bool set_language(const QString& code) { return get_language_manager().set_language(code); }

}  // namespace halv
