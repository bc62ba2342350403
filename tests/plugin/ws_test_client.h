#pragma once
// A small WebSocket client for the tests and benchmarks, over asio: it speaks the opening
// handshake and the framing itself, so a test can also send what a well-behaved library never
// would (binary frames, fragments, a chosen Origin) or stop reading altogether.
#include <asio.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>

namespace ws_test {

enum Opcode : uint8_t { kContinuation = 0, kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10 };

class Client {
 public:
  Client() : socket_(io_) {}
  ~Client() { disconnect(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  struct Options {
    uint16_t port = 9001;
    std::string origin;      // sent as the Origin header when not empty
    bool read = true;        // false: never read anything after the handshake
    int receive_buffer = 0;  // SO_RCVBUF when not 0
    bool keep = true;        // false: messages are only counted (long benchmark runs)
  };

  // TCP connect and opening handshake. The HTTP status of the answer (101: accepted); 0 when
  // no connection could be made or no answer came.
  int connect(const Options& options) {
    asio::error_code ec;
    socket_.open(asio::ip::tcp::v4(), ec);
    if (ec) return 0;
    if (options.receive_buffer) socket_.set_option(asio::socket_base::receive_buffer_size(options.receive_buffer), ec);
    socket_.connect({asio::ip::make_address("127.0.0.1"), options.port}, ec);
    if (ec) return 0;
    std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(options.port) +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          "Sec-WebSocket-Version: 13\r\n";
    if (!options.origin.empty()) request += "Origin: " + options.origin + "\r\n";
    request += "\r\n";
    asio::write(socket_, asio::buffer(request), ec);
    if (ec) return 0;
    std::string head;
    char c;
    while (head.size() < 8192 && head.find("\r\n\r\n") == std::string::npos) {
      if (asio::read(socket_, asio::buffer(&c, 1), ec) != 1) return 0;
      head += c;
    }
    int status = 0;
    if (head.compare(0, 9, "HTTP/1.1 ") == 0) status = std::atoi(head.c_str() + 9);
    connected_ = status == 101;
    keep_ = options.keep;
    if (connected_ && options.read) reader_ = std::thread([this] { read_loop(); });
    return status;
  }
  int connect(uint16_t port = 9001) {
    Options options;
    options.port = port;
    return connect(options);
  }

  // Starts reading on a connection made with `read` false.
  void start_reading() {
    if (connected_ && !reader_.joinable()) reader_ = std::thread([this] { read_loop(); });
  }

  // How a frame's payload length is written: in the shortest form, as RFC 6455 asks, or in
  // the 16-bit or 64-bit form whatever the length.
  enum class Length { shortest, bits16, bits64 };

  // One masked frame as a client writes it.
  static std::string frame(std::string_view payload, Opcode opcode = kText, bool fin = true,
                           Length length = Length::shortest) {
    std::string frame;
    frame += static_cast<char>((fin ? 0x80 : 0) | opcode);
    const std::size_t n = payload.size();
    if (length == Length::shortest && n < 126) {
      frame += static_cast<char>(0x80 | n);
    } else if (length == Length::bits16 || (length == Length::shortest && n <= 0xFFFF)) {
      frame += static_cast<char>(0x80 | 126);
      frame += static_cast<char>(n >> 8), frame += static_cast<char>(n & 0xFF);
    } else {
      frame += static_cast<char>(0x80 | 127);
      for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((uint64_t(n) >> shift) & 0xFF);
    }
    const uint8_t mask[4] = {0x12, 0x34, 0x56, 0x78};
    frame.append(reinterpret_cast<const char*>(mask), 4);
    const std::size_t start = frame.size();
    frame.append(payload);
    for (std::size_t i = 0; i < n; ++i) frame[start + i] = static_cast<char>(frame[start + i] ^ mask[i % 4]);
    return frame;
  }

  bool send(std::string_view payload, Opcode opcode = kText, bool fin = true) {
    return send_raw(frame(payload, opcode, fin));
  }
  // Bytes written as they are (frames made with `frame`, many at once).
  bool send_raw(std::string_view bytes) {
    std::lock_guard<std::mutex> lock(write_mutex_);
    asio::error_code ec;
    asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }

  // The next data message, waiting at most `timeout_ms`.
  std::optional<std::string> next(int timeout_ms = 3000) {
    return next_matching([](const std::string&) { return true; }, timeout_ms);
  }
  // The next data message for which `match` holds; earlier ones are dropped.
  std::optional<std::string> next_matching(const std::function<bool(const std::string&)>& match,
                                           int timeout_ms = 3000) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      while (!messages_.empty()) {
        std::string m = std::move(messages_.front());
        messages_.pop_front();
        if (match(m)) return m;
      }
      if (closed_) return std::nullopt;
      if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && messages_.empty()) return std::nullopt;
    }
  }
  // A command reply (snapshots pushed meanwhile are skipped).
  std::optional<std::string> reply(int timeout_ms = 3000) {
    return next_matching([](const std::string& m) { return m.rfind("{\"common\"", 0) != 0 && m != "{}"; },
                         timeout_ms);
  }
  std::optional<std::string> command(std::string_view text, int timeout_ms = 3000) {
    if (!send(text)) return std::nullopt;
    return reply(timeout_ms);
  }
  // Waits until `count` messages have arrived in total.
  bool wait_received(std::size_t count, int timeout_ms = 5000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return received_ >= count || closed_; }) &&
           received_ >= count;
  }
  std::size_t received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  bool wait_closed(int timeout_ms = 3000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return closed_; });
  }
  // The close frame the server sent (code 0 when none came).
  uint16_t close_code() {
    std::lock_guard<std::mutex> lock(mutex_);
    return close_code_;
  }
  std::string close_reason() {
    std::lock_guard<std::mutex> lock(mutex_);
    return close_reason_;
  }
  bool connected() const { return connected_; }

  // Closing handshake from our side, then the socket.
  void close(uint16_t code = 1000) {
    if (connected_) {
      const char body[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
      send(std::string_view(body, 2), kClose);
      if (reader_.joinable()) wait_closed(2000);
    }
    disconnect();
  }
  // Drops the TCP connection without a closing handshake.
  void disconnect() {
    asio::error_code ec;
    if (socket_.is_open()) socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    if (reader_.joinable()) reader_.join();
    if (socket_.is_open()) socket_.close(ec);
    connected_ = false;
  }

 private:
  // Reads through a buffer of its own: a backlog of many small messages is read in a few
  // system calls instead of two for each message.
  bool read_exact(void* data, std::size_t n) {
    auto* out = static_cast<char*>(data);
    while (n > 0) {
      if (read_pos_ == read_end_) {
        asio::error_code ec;
        read_end_ = socket_.read_some(asio::buffer(read_buffer_), ec);
        read_pos_ = 0;
        if (ec || read_end_ == 0) return false;
      }
      const std::size_t take = std::min(n, read_end_ - read_pos_);
      std::memcpy(out, read_buffer_.data() + read_pos_, take);
      read_pos_ += take, out += take, n -= take;
    }
    return true;
  }

  void read_loop() {
    std::string message;
    for (;;) {
      uint8_t head[2];
      if (!read_exact(head, 2)) break;
      const uint8_t opcode = head[0] & 0x0F;
      const bool fin = head[0] & 0x80;
      uint64_t n = head[1] & 0x7F;
      if (n == 126) {
        uint8_t ext[2];
        if (!read_exact(ext, 2)) break;
        n = (uint64_t(ext[0]) << 8) | ext[1];
      } else if (n == 127) {
        uint8_t ext[8];
        if (!read_exact(ext, 8)) break;
        n = 0;
        for (uint8_t b : ext) n = (n << 8) | b;
      }
      std::string payload(n, '\0');
      if (n && !read_exact(payload.data(), n)) break;
      if (opcode == kClose) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          if (payload.size() >= 2) {
            close_code_ = static_cast<uint16_t>((uint8_t(payload[0]) << 8) | uint8_t(payload[1]));
            close_reason_ = payload.substr(2);
          }
        }
        send(payload.substr(0, 2), kClose);  // complete the closing handshake
        break;
      }
      if (opcode == kPing) {
        send(payload, kPong);
        continue;
      }
      if (opcode == kPong) continue;
      message += payload;
      if (!fin) continue;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (keep_) messages_.push_back(std::move(message));
        ++received_;
      }
      message.clear();
      cv_.notify_all();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  std::array<char, 65536> read_buffer_{};  // reader thread only
  std::size_t read_pos_ = 0, read_end_ = 0;
  std::thread reader_;
  std::mutex write_mutex_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> messages_;
  std::size_t received_ = 0;
  bool closed_ = false;
  bool connected_ = false;
  bool keep_ = true;
  uint16_t close_code_ = 0;
  std::string close_reason_;
};

}  // namespace ws_test
