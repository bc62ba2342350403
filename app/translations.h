#pragma once
// Translations: every user-visible text is looked up by dotted key with a default written at
// the call site. The language files are locales/<code>.json beside the program; the current
// language is the platform setting "ui/language" (organisation "Nimbrel", application
// "HalvestaPro"), "en" when unset.
#include <mutex>

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>

namespace halv {

class LanguageManager : public QObject {
  Q_OBJECT

 public:
  // `locales_dir` empty: the "locales" folder beside the program.
  explicit LanguageManager(const QString& locales_dir = QString(), QObject* parent = nullptr);

  QString translate(const QString& key, const QString& default_text = QString()) const;
  QString get_translation(const QString& key, const QString& default_text = QString()) const {
    return translate(key, default_text);
  }
  bool set_language(const QString& code);
  QString get_language() const;
  QString get_current_language() const { return get_language(); }
  // Code to display name, in the order "en", "pl", "de", "es", "fr".
  QList<QPair<QString, QString>> get_available_languages() const;
  QList<QPair<QString, QString>> get_language_names() const { return get_available_languages(); }

  const QString& locales_dir() const { return locales_dir_; }
  bool has_translations(const QString& code) const { return translations_.contains(code); }
  static QString default_locales_dir();
  // Qt's own texts (dialog buttons, context menus) follow `code`: Qt's translation file from
  // "translations" beside the program, else from Qt's own folder. Needs the application object.
  static void follow_in_qt_texts(const QString& code);

 signals:
  void language_changed(const QString& code);

 private:
  QString locales_dir_;
  QMap<QString, QJsonObject> translations_;  // never changed after construction
  mutable std::mutex language_mutex_;
  QString language_;
};

// The process-wide manager (LANGUAGE_MANAGER), created on first use.
LanguageManager& get_language_manager();

// The translation of `key`; the default when anything fails, or the key itself when the
// default is empty.
QString get_tr(const QString& key, const QString& default_text = QString());
QString translate(const QString& key, const QString& default_text = QString());
bool set_language(const QString& code);

}  // namespace halv
