#pragma once
// Translations: every user-visible text is looked up by dotted key with a default written at
// the call site. The language files are locales/<code>.json beside the program; the current
// language is the platform setting "ui/language" (organisation "Nimbrel", application
// "HalvestaPro"), "en" when unset.
#include <mutex>

#include <QJsonObject>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

namespace halv {

class LanguageManager : public QObject {
  Q_OBJECT

 public:
  // `locales_dir` empty: the "locales" folder beside the program.
  explicit LanguageManager(const QString& locales_dir = QString(), QObject* parent = nullptr);

  QString translate(const QString& key, const QString& default_text = QString()) const;
  // The same look-up in the language `code`, whichever language is chosen.
  QString translate_in(const QString& code, const QString& key, const QString& default_text = QString()) const;
  QStringList loaded_languages() const { return translations_.keys(); }
  // A text that some key gives in a language file, as that key reads in the chosen language;
  // any other text as it is.
  QString in_current_language(const QString& text) const;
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
  QHash<QString, QString> key_of_text_;       // likewise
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
