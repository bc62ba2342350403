#pragma once
// A JSON object read straight into a QVariantMap, for the plug-in's ten snapshots a second:
// without Qt's intermediate document the conversion costs about half. The result is what
// QJsonDocument::fromJson(...).object().toVariantMap() gives; any text this reader does not take
// (not an object, not JSON, very deep, not UTF-8 ...) gives false, and the caller falls back to
// Qt's reader, which then says why.
#include <QByteArray>
#include <QVariantMap>

namespace halv {

bool read_json_object(const QByteArray& utf8, QVariantMap* out);

}  // namespace halv
