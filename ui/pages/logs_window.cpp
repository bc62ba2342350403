/*
 * Shows the end of the log file in a text view and adds new log lines as they are written. The
 * constructor loads the file first and then attaches a handler, which registers a sink with the
 * logging code and passes each line to the view through a queued signal. Showing the window
 * attaches the handler; hiding, closing or destroying it detaches, and both calls may be repeated
 * without effect. File lines and live lines share the same length limit and level colours.
 */
#include "ui/pages/logs_window.h"
#include "app/translations.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include "app/logging.h"
#include "ui/pages/dialog_hooks.h"

namespace halv {

namespace {

// Limits both the lines taken from the file and, with one added, the view's blocks. The notice in
// refresh_from_file spells out 5000 in its text and has to change along with this value.
constexpr int kMaxLines = 5000;
// What the window reads of the file and shows of a line: a log of any size opens at once,
// its lines cut (the file keeps them whole).
constexpr qint64 kMaxTailBytes = qint64(8) << 20;
// Counted in UTF-16 units, as QString::size() does, so a character outside the basic plane counts
// as two.
constexpr qsizetype kMaxShownLineChars = 500;

// A line of 600 units becomes its first 500 followed by " … (600)", the number being the full
// length. If unit 500 is the first half of a surrogate pair, 499 are kept.
QString shown_line(const QString& line) {
  if (line.size() <= kMaxShownLineChars) return line;
  qsizetype cut = kMaxShownLineChars;
  if (line.at(cut - 1).isHighSurrogate()) --cut;  // a character is never split
  return line.left(cut) + QStringLiteral(" … (%1)").arg(line.size());
}

}  // namespace

// ---- LogTextHandler ----

LogTextHandler::LogTextHandler(QTextEdit* view)
    : QObject(view), view_(view), self_(std::make_shared<std::atomic<LogTextHandler*>>(this)) {
  // Log lines can come from any thread, while the view may be touched only in its own. The queued
  // connection makes append run later from the handler's event loop, whichever thread emitted the
  // signal.
  connect(this, &LogTextHandler::line_ready, this, &LogTextHandler::append, Qt::QueuedConnection);
}

// The shared pointer is emptied before the sink is removed, so a sink call that reads it from then
// on finds null and drops its line.
LogTextHandler::~LogTextHandler() {
  self_->store(nullptr);
  detach();
}

// The line is cut before it is escaped, so the cut cannot fall inside an entity such as "&lt;".
// The ampersand is replaced first; done last, it would turn "&lt;" into "&amp;lt;".
QString LogTextHandler::coloured_line(QtMsgType type, const QString& line) {
  QString text = shown_line(line);
  text.replace(QLatin1Char('&'), QLatin1String("&amp;"))
      .replace(QLatin1Char('<'), QLatin1String("&lt;"))
      .replace(QLatin1Char('>'), QLatin1String("&gt;"));
  // Both values go in with one arg() call, so a "%1" within the log text stays as it is.
  return QStringLiteral("<span style=\"color: %1;\">%2</span>").arg(level_colour(type), text);
}

// The levels are compared by name because QtMsgType is not ordered by severity: QtInfoMsg has a
// higher value than QtFatalMsg. Debug and info share the last colour.
QString LogTextHandler::level_colour(QtMsgType type) {
  if (type == QtCriticalMsg || type == QtFatalMsg) return QStringLiteral("#ff6b6b");
  if (type == QtWarningMsg) return QStringLiteral("#ffa500");
  return QStringLiteral("#00d4ff");
}

// "12:00 - ui.pages - WARNING - text" gives QtWarningMsg. A line that starts with a space or lacks
// the fields gives nothing, which colour_by_level takes as a continuation.
std::optional<QtMsgType> LogTextHandler::level_of(const QString& line) {
  // "time - logger - LEVEL - message": the level is the third field.
  static const QRegularExpression shape(QStringLiteral("^\\S.* - \\S+ - (DEBUG|INFO|WARNING|ERROR|CRITICAL) - "));
  const auto m = shape.match(line);
  if (!m.hasMatch()) return std::nullopt;
  const QStringView level = m.capturedView(1);
  if (level == QLatin1String("DEBUG")) return QtDebugMsg;
  if (level == QLatin1String("INFO")) return QtInfoMsg;
  if (level == QLatin1String("WARNING")) return QtWarningMsg;
  if (level == QLatin1String("ERROR")) return QtCriticalMsg;
  // The pattern admits five words and four are handled above, so this is CRITICAL.
  return QtFatalMsg;
}

// A sink id of 0 means detached. The guard matters because the constructor attaches and the first
// showEvent does so again; a second sink would show each line twice.
void LogTextHandler::attach() {
  if (sink_id_) return;
  // The sink holds its own share of the atomic pointer instead of this, so the pointer it checks
  // still exists if a call outlasts the handler.
  auto self = self_;
  sink_id_ = add_log_sink([self](QtMsgType type, const QString& line) {
    // Logging never fails because of the window.
    try {
      if (LogTextHandler* handler = self->load()) emit handler->line_ready(coloured_line(type, line));
    } catch (...) {
    }
  });
}

// Stops new lines, but those already queued for append still arrive while the handler lives.
void LogTextHandler::detach() {
  if (!sink_id_) return;
  remove_log_sink(sink_id_);
  sink_id_ = 0;
}

// Moving the cursor to the end scrolls the view there, so a reader who has scrolled up is brought
// back by the next live line.
void LogTextHandler::append(const QString& html) {
  view_->append(html);
  view_->moveCursor(QTextCursor::End);
}

// ---- LogsWindow ----

QString LogsWindow::default_log_path() { return program_log_path(); }

LogsWindow::LogsWindow(const QString& log_file, QWidget* parent)
    : QDialog(parent), log_file_(log_file.isEmpty() ? default_log_path() : log_file) {
  setWindowTitle(get_tr(QStringLiteral("logs_window.title"), QStringLiteral("📋 Logi Aplikacji - Nimbrel Halvesta")));
  setModal(false);
  setMinimumSize(900, 600);
  resize(1200, 700);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(10);

  auto* header = new QHBoxLayout;
  auto* heading = new QLabel(
      get_tr(QStringLiteral("logs_window.heading"), QStringLiteral("Logi aplikacji w czasie rzeczywistym")), this);
  heading->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 14px; color: #00d4ff;"));
  header->addWidget(heading);
  header->addStretch();
  auto button = [&](const QString& text, const QString& tip) {
    auto* b = new QPushButton(text, this);
    b->setToolTip(tip);
    b->setAutoDefault(false);
    header->addWidget(b);
    return b;
  };
  connect(button(get_tr(QStringLiteral("logs_window.clear"), QStringLiteral("🗑️ Wyczyść")),
                 get_tr(QStringLiteral("logs_window.clear_tip"), QStringLiteral("Wyczyść okno logów"))),
          &QPushButton::clicked, this, &LogsWindow::clear_logs);
  connect(button(get_tr(QStringLiteral("logs_window.refresh"), QStringLiteral("🔄 Odśwież")),
                 get_tr(QStringLiteral("logs_window.refresh_tip"), QStringLiteral("Odśwież logi z pliku"))),
          &QPushButton::clicked, this, &LogsWindow::refresh_from_file);
  connect(button(get_tr(QStringLiteral("logs_window.open"), QStringLiteral("📂 Otwórz plik")),
                 get_tr(QStringLiteral("logs_window.open_tip"), QStringLiteral("Otwórz plik z logami w edytorze"))),
          &QPushButton::clicked, this, &LogsWindow::open_log_file);
  layout->addLayout(header);

  view_ = new QTextEdit(this);
  view_->setReadOnly(true);
  view_->setAcceptRichText(true);
  // The style hint lets Qt choose another fixed-width font where Consolas is not installed.
  QFont mono(QStringLiteral("Consolas"), 9);
  mono.setStyleHint(QFont::Monospace);
  view_->setFont(mono);
  view_->setStyleSheet(QStringLiteral(
      "QTextEdit { background-color: #1a1a1a; color: #00ff00; border: 2px solid #00d4ff; border-radius: 8px;"
      " padding: 10px; }"));
  // Live lines push the oldest out: the window never holds more than the file's last lines.
  view_->document()->setMaximumBlockCount(kMaxLines + 1);
  layout->addWidget(view_);

  auto* footer = new QHBoxLayout;
  auto* file_label = new QLabel(get_tr(QStringLiteral("logs_window.file"), QStringLiteral("Plik logów: ")) +
                                    QFileInfo(log_file_).absoluteFilePath(),
                                this);
  file_label->setTextFormat(Qt::PlainText);
  footer->addWidget(file_label);
  footer->addStretch();
  auto* close_button = new QPushButton(get_tr(QStringLiteral("logs_window.close"), QStringLiteral("Zamknij")), this);
  close_button->setAutoDefault(false);
  connect(close_button, &QPushButton::clicked, this, &QDialog::close);
  footer->addWidget(close_button);
  layout->addLayout(footer);

  handler_ = new LogTextHandler(view_);
  // The file is loaded before the handler attaches. In the other order a line logged during
  // loading could appear twice, once from the file and once live.
  refresh_from_file();
  handler_->attach();
}

LogsWindow::~LogsWindow() { handler_->detach(); }

void LogsWindow::add_line(const QString& text) {
  // Texts of the window itself, never markup.
  view_->append(text.toHtmlEscaped());
}

// Empties the view and leaves the file alone, so a refresh brings the file's lines back.
void LogsWindow::clear_logs() {
  view_->clear();
  add_line(get_tr(QStringLiteral("logs_window.cleared"),
                  QStringLiteral("Logi wyczyszczone. Nowe logi będą wyświetlane tutaj...")));
}

// Replaces the view's whole content on success, including live lines and the window's own
// messages. If the file is missing or cannot be opened, the old content stays and a message is
// added below it.
void LogsWindow::refresh_from_file() {
  QFile file(log_file_);
  if (!file.exists()) {
    add_line(get_tr(QStringLiteral("logs_window.missing"), QStringLiteral("⚠️ Plik logów nie istnieje: ")) +
             log_file_);
    return;
  }
  if (!file.open(QIODevice::ReadOnly)) {
    add_line(get_tr(QStringLiteral("logs_window.read_error"), QStringLiteral("❌ Błąd odczytu pliku logów: ")) +
             file.errorString());
    return;
  }
  // Only the file's end is read: the lines shown are among its last bytes whatever its size.
  const qint64 size = file.size();
  const bool tail_only = size > kMaxTailBytes;
  if (tail_only) file.seek(size - kMaxTailBytes);
  // For a 10 MiB file the read starts at 2 MiB and takes the last 8. The limit also holds if the
  // file grows after its size was taken.
  QByteArray bytes = file.read(kMaxTailBytes);
  // Bytes that are not UTF-8 are dropped rather than shown as replacement characters.
  QString text = QStringDecoder(QStringDecoder::Utf8)(bytes);
  bytes.clear();
  text.remove(QChar::ReplacementCharacter);
  QStringList pieces = text.split(QLatin1Char('\n'));
  bool left_out = tail_only;
  // A tail without any newline is a single piece and is kept, to be shortened below like other
  // long lines.
  if (tail_only && pieces.size() > 1) pieces.removeFirst();  // the line the seek cut into
  // Of 6000 pieces, mid(1000) keeps the last 5000. A newline at the end of the file yields an
  // empty last piece, which counts as one.
  if (pieces.size() > kMaxLines) {
    pieces = pieces.mid(pieces.size() - kMaxLines);
    left_out = true;
  }
  bool cut = false;
  for (QString& line : pieces) {
    if (line.size() <= kMaxShownLineChars) continue;
    line = shown_line(line);
    cut = true;
  }
  // The text is joined again only if pieces were dropped or shortened; otherwise it already equals
  // what they would give. The default notice ends in a newline and takes one block, so 5000 lines
  // and the notice just fit the view's limit of 5001.
  if (left_out || cut) {
    text = pieces.join(QLatin1Char('\n'));
    if (left_out)
      text.prepend(get_tr(QStringLiteral("logs_window.last_lines"),
                          QStringLiteral("⚠️ Pokazano ostatnie 5000 linii logów...\n")));
  }
  // Set as plain text, so markup in the log is shown literally. Colouring has to follow, as it
  // works on the blocks created here.
  view_->setPlainText(text);
  colour_by_level();
  scroll_to_bottom();
}

void LogsWindow::colour_by_level() {
  // Each line of the file in its level's colour, as the live lines are; a line of another shape
  // (the rest of a message of several lines) keeps the level of the line before it.
  QTextDocument* document = view_->document();
  QTextCursor cursor(document);
  // One edit block groups the format changes, so the document is not laid out again for each of up
  // to 5001 lines.
  cursor.beginEditBlock();
  std::optional<QtMsgType> level;
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
    if (const auto own = LogTextHandler::level_of(block.text())) level = own;
    // Lines before the first recognised level keep the style sheet's colour. A block's length
    // includes its separator, so an empty line has length 1 and nothing to colour.
    if (!level || block.length() <= 1) continue;
    cursor.setPosition(block.position());
    // A block at position 100 with length 21 is selected from 100 to 120, leaving out the
    // separator. The plain setPosition before it drops the previous line's selection.
    cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
    QTextCharFormat format;
    format.setForeground(QColor(LogTextHandler::level_colour(*level)));
    cursor.mergeCharFormat(format);
  }
  cursor.endEditBlock();
}

void LogsWindow::open_log_file() {
  if (!QFile::exists(log_file_)) {
    dialog_hooks().message(
        this, QMessageBox::Warning, get_tr(QStringLiteral("logs_window.error"), QStringLiteral("Błąd")),
        get_tr(QStringLiteral("logs_window.missing_box"), QStringLiteral("Plik logów nie istnieje:\n")) + log_file_);
    return;
  }
  QString error;
  if (!dialog_hooks().open_file(log_file_, &error))
    dialog_hooks().message(
        this, QMessageBox::Critical, get_tr(QStringLiteral("logs_window.error"), QStringLiteral("Błąd")),
        get_tr(QStringLiteral("logs_window.open_error"), QStringLiteral("Nie można otworzyć pliku:\n")) + error);
}

void LogsWindow::scroll_to_bottom() {
  view_->moveCursor(QTextCursor::End);
  view_->verticalScrollBar()->setValue(view_->verticalScrollBar()->maximum());
}

// Reattaches after an earlier hide or close. Lines logged in between are not replayed; a refresh
// reads them from the file.
void LogsWindow::showEvent(QShowEvent* event) {
  handler_->attach();
  QDialog::showEvent(event);
}

void LogsWindow::closeEvent(QCloseEvent* event) {
  handler_->detach();
  QDialog::closeEvent(event);
}

// Covers hiding without closing. After a close the handler is already detached and this call does
// nothing.
void LogsWindow::hideEvent(QHideEvent* event) {
  handler_->detach();
  QDialog::hideEvent(event);
}

}  // namespace halv
