#pragma once
// Whether a value read from a snapshot, the settings or a translation file counts as set:
// absent, null, false, 0, an empty text, list or map do not.
#include <QJsonValue>
#include <QVariant>

namespace halv {

bool is_truthy(const QVariant& v);
inline bool is_truthy(const QJsonValue& v) { return is_truthy(v.toVariant()); }

}  // namespace halv
