#pragma once
// Small text helpers shared by the dashboard's panels and dialogs.
#include <QLabel>
#include <QString>

#include "app/translations.h"
#include "ui/dashboard/quiet_updates.h"

namespace halv::dashboard {

inline QString u(const char* text) { return QString::fromUtf8(text); }
inline QString tr_(const char* key, const char* fallback) { return get_tr(QString::fromLatin1(key), u(fallback)); }

// A label for texts that come from the game, the backend or the reports database: shown as
// they are, never read as markup.
inline QLabel* plain_label(const QString& text, QWidget* parent) {
  auto* label = new MeasuredLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace halv::dashboard
