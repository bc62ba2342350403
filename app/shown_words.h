#pragma once
// The game's and the records' own words as the player reads them, in the chosen language:
// offence names, places, job statuses and cost kinds. Records keep the words as they came
// (the plug-in writes English names and codes), so the same record reads in whichever language
// is chosen when it is shown.
#include <initializer_list>
#include <optional>

#include <QString>

namespace halv {

// An offence by its code ("speeding", "red_signal") or the plug-in's name ("Speeding",
// "Speeding (Camera)"); an offence the program does not know is shown as the game named it.
QString offence_in_language(const QString& offence);

// A place as the records hold it: "Near Berlin (-31020.4, 48.0, -8810.6)" reads "Okolice
// miasta Berlin" / "Near Berlin" (the coordinates are no place name); bare coordinates, an
// empty text and "Unknown" read as an unknown place; the cost records' fixed places ("Tollgate",
// "Gas Station") in the language; anything else (a port, a city) as it is.
QString place_in_language(const QString& location);

// A job's status word ("delivered", "cancelled", "in_progress", "COMPLETED", ...); unknown
// words as they are.
QString job_status_in_language(const QString& status);

// A cost kind of the job reports ("fine", "toll", "ferry", "train", "fuel").
QString cost_kind_in_language(const QString& kind);

// The reason a job's records keep when the game cancelled it (the player gave the job up in the
// game): a word of the records, the same whichever language is chosen.
QString cancelled_in_game_reason();
// A job's stored cancellation reason in the language `code` (the chosen one when empty): the
// reason words the records keep ("User cancelled in game", "Speed limit violated (…)",
// "Teleportation detected (…)", "Telemetry missing - auto cancel", "… not active/updated when app
// started", "Replaced by a new route …", and "Anulowano" and "Zastąpione przez nową trasę …" of older
// records); nothing for any other reason.
std::optional<QString> cancellation_reason_in_language(const QString& reason, const QString& code = QString());

// A text that one of `keys` gave in any language (or its call site's default), as that key reads
// in the chosen language; any other text as it is. For texts composed once and kept (a status
// line, a stored event) that must follow a language switch.
struct TextKey {
  const char* key;
  const char* fallback;
};
QString text_in_language(const QString& text, std::initializer_list<TextKey> keys);

// A text the program composed and kept (a day event's description, a cancelled job's status
// line), in whichever language, composed again in the chosen language with the same values
// (offences, places and reasons included); a text the program did not compose (a backend's, a
// game's) as it is.
QString recomposed_in_language(const QString& text);

}  // namespace halv
