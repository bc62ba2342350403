#pragma once
// An update offer from the backend, as the checker hands it to the dialog and the callers.
#include <optional>

#include <QMetaType>
#include <QString>

namespace halv {

struct UpdateInfo {
  std::optional<QString> version;
  std::optional<QString> url;
  QString changelog;
  qint64 size = 0;
  bool mandatory = false;
  // Detached Ed25519 signature of the offered file, base64; checked before the file is used.
  QString signature;
};

}  // namespace halv

Q_DECLARE_METATYPE(halv::UpdateInfo)
