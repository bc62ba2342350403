#include "core/json_variant.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include <QVariantList>
#include <nlohmann/json.hpp>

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

  QString get(const std::string& utf8) {
    if (utf8.size() > kLongestText) return decode(utf8);
    const auto it = texts_.find(utf8);
    if (it != texts_.end()) return it->second;
    if (texts_.size() >= kMostTexts) texts_.clear();
    return texts_.emplace(utf8, decode(utf8)).first->second;
  }

 private:
  static QString decode(const std::string& utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }
  std::unordered_map<std::string, QString> texts_;
};

TextCache& text_cache() {
  thread_local TextCache cache;
  return cache;
}

class VariantBuilder final : public Sax {
 public:
  QVariant root;

  bool null() override { return put(QVariant::fromValue(nullptr)); }
  bool boolean(bool value) override { return put(value); }
  bool number_integer(number_integer_t value) override { return put(qlonglong(value)); }
  bool number_unsigned(number_unsigned_t value) override {
    // Qt keeps whole numbers that fit a qint64 and reads the others as doubles.
    if (value <= number_unsigned_t(std::numeric_limits<qint64>::max())) return put(qlonglong(value));
    return put(double(value));
  }
  bool number_float(number_float_t value, const string_t&) override {
    // Qt keeps a real with a whole value in qint64's range as a whole number (19.0, 1e2).
    const double d = value;
    if (std::isfinite(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0 && std::trunc(d) == d)
      return put(qlonglong(d));
    return put(d);
  }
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
