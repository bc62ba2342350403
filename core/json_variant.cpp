#include "core/json_variant.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <QVariantList>
#include <nlohmann/json.hpp>
#include <simdjson.h>

namespace halv {

namespace {

using Sax = nlohmann::json_sax<nlohmann::json>;

// Well below Qt's own nesting limit, so whatever is refused here is refused or read the same
// way by the fallback.
constexpr std::size_t kMaxDepth = 512;

// The plug-in sends the same few hundred keys, and mostly the same short texts, ten times a
// second: a text read before is shared from here instead of being decoded and allocated again.
// One per thread (the client's thread reads the snapshots); emptied when it fills, so odd input
// cannot make it grow.
class TextCache {
 public:
  static constexpr std::size_t kLongestText = 64;
  static constexpr std::size_t kMostTexts = 2048;

  QString get(std::string_view utf8) {
    if (utf8.size() > kLongestText) return decode(utf8);
    const auto it = texts_.find(utf8);
    if (it != texts_.end()) return it->second;
    if (texts_.size() >= kMostTexts) texts_.clear();
    return texts_.emplace(std::string(utf8), decode(utf8)).first->second;
  }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  static QString decode(std::string_view utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }
  std::unordered_map<std::string, QString, Hash, std::equal_to<>> texts_;
};

TextCache& text_cache() {
  thread_local TextCache cache;
  return cache;
}

// Qt keeps a real with a whole value in qint64's range as a whole number (19.0, 1e2).
QVariant real_value(double d) {
  if (std::isfinite(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0 && std::trunc(d) == d)
    return qlonglong(d);
  return d;
}

// Qt keeps whole numbers that fit a qint64 and reads the others as doubles.
QVariant unsigned_value(std::uint64_t value) {
  if (value <= std::uint64_t(std::numeric_limits<qint64>::max())) return qlonglong(value);
  return double(value);
}

// simdjson checks and indexes the whole text at a few gigabytes a second, in buffers its parser
// keeps from one snapshot to the next; the map is then built from that index. What it refuses
// (numbers beyond 64 bits among them) is left to the event reader below.
class DomBuilder {
 public:
  bool build(simdjson::dom::element e, std::size_t depth, QVariant* out) {
    using T = simdjson::dom::element_type;
    switch (e.type()) {
      case T::OBJECT: {
        if (depth >= kMaxDepth) return false;
        // The plug-in writes its keys in order: inserted at the end as a hint, each costs one
        // comparison instead of a walk down the tree. Keys in any other order go where they
        // belong all the same, and the last of repeated keys stays.
        std::map<QString, QVariant> map;
        for (const simdjson::dom::key_value_pair field : simdjson::dom::object(e)) {
          QVariant value;
          if (!build(field.value, depth + 1, &value)) return false;
          map.insert_or_assign(map.end(), texts_.get(field.key), std::move(value));
        }
        *out = QVariantMap(std::move(map));
        return true;
      }
      case T::ARRAY: {
        if (depth >= kMaxDepth) return false;
        QVariantList list;
        for (const simdjson::dom::element item : simdjson::dom::array(e)) {
          QVariant value;
          if (!build(item, depth + 1, &value)) return false;
          list.append(std::move(value));
        }
        *out = std::move(list);
        return true;
      }
      case T::STRING: *out = texts_.get(e.get_string().value_unsafe()); return true;
      case T::INT64: *out = qlonglong(e.get_int64().value_unsafe()); return true;
      case T::UINT64: *out = unsigned_value(e.get_uint64().value_unsafe()); return true;
      case T::DOUBLE: *out = real_value(e.get_double().value_unsafe()); return true;
      case T::BOOL: *out = e.get_bool().value_unsafe(); return true;
      case T::NULL_VALUE: *out = QVariant::fromValue(nullptr); return true;
    }
    return false;
  }

 private:
  TextCache& texts_ = text_cache();
};

// The parser keeps buffers for the largest text it has read: a text larger than any snapshot
// (a few kilobytes) is left to the event reader, so those buffers stay small.
constexpr qsizetype kLargestIndexedText = 256 * 1024;

bool read_with_simdjson(const QByteArray& utf8, QVariantMap* out) {
  if (utf8.size() > kLargestIndexedText) return false;
  thread_local simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(utf8.constData(), std::size_t(utf8.size())).get(root) != simdjson::SUCCESS) return false;
  if (root.type() != simdjson::dom::element_type::OBJECT) return false;
  QVariant map;
  if (!DomBuilder().build(root, 0, &map)) return false;
  *out = map.toMap();
  return true;
}

class VariantBuilder final : public Sax {
 public:
  QVariant root;

  bool null() override { return put(QVariant::fromValue(nullptr)); }
  bool boolean(bool value) override { return put(value); }
  bool number_integer(number_integer_t value) override { return put(qlonglong(value)); }
  bool number_unsigned(number_unsigned_t value) override { return put(unsigned_value(value)); }
  bool number_float(number_float_t value, const string_t&) override { return put(real_value(value)); }
  bool string(string_t& value) override { return put(texts_.get(value)); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(QVariantMap()); }
  bool key(string_t& value) override {
    keys_.push_back(texts_.get(value));
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(QVariantList()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool open(QVariant container) {
    if (open_.size() >= kMaxDepth) return false;
    open_.push_back(std::move(container));
    return true;
  }
  bool close() {
    QVariant done = std::move(open_.back());
    open_.pop_back();
    return put(std::move(done));
  }
  bool put(QVariant value) {
    if (open_.empty()) {
      root = std::move(value);
      return true;
    }
    QVariant& into = open_.back();
    if (into.typeId() == QMetaType::QVariantMap) {
      // Qt keeps the last of repeated keys, as insert does.
      static_cast<QVariantMap*>(into.data())->insert(keys_.back(), std::move(value));
      keys_.pop_back();
    } else {
      static_cast<QVariantList*>(into.data())->append(std::move(value));
    }
    return true;
  }

  TextCache& texts_ = text_cache();
  std::vector<QVariant> open_;
  std::vector<QString> keys_;
};

}  // namespace

bool read_json_object(const QByteArray& utf8, QVariantMap* out) {
  // A byte-order mark, which this reader would skip, is left to Qt's reader.
  if (utf8.isEmpty() || utf8.front() != '{') return false;
  try {
    if (read_with_simdjson(utf8, out)) return true;
  } catch (const std::exception&) {
  }
  VariantBuilder builder;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(utf8.constData(), utf8.constData() + utf8.size(), &builder);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok || builder.root.typeId() != QMetaType::QVariantMap) return false;
  *out = builder.root.toMap();
  return true;
}

}  // namespace halv
