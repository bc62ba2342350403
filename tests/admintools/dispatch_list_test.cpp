// Dispatch lists as files in a temporary folder, and jobs through the clipboard.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QMimeData>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include "app_test_support.h"
#include "models/dispatch_list.h"

using namespace halv;

namespace {

// A file that does not open gives empty bytes, which then fail the content checks made by the
// caller.
QByteArray read(const QString& path) {
  QFile f(path);
  f.open(QIODevice::ReadOnly);
  return f.readAll();
}

// Replaces what the file held and writes the bytes unchanged, so malformed input reaches the disk
// as it is. A failed ASSERT_TRUE leaves this helper alone; the calling test goes on.
void write(const QString& path, const QByteArray& data) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(data);
}

// The two cities vary and the rest is fixed. They are read as UTF-8, so Polish letters arrive
// intact.
DispatcherJobData job(const char* from, const char* to) {
  return make_dispatcher_job(QString::fromUtf8(from), "posped", QString::fromUtf8(to), "stokes", "apples", "cargo",
                             false, "high");
}

// Each test gets its own temporary folder, removed with the fixture. The application object must
// exist before the clipboard is used.
class DispatchLists : public ::testing::Test {
 protected:
  void SetUp() override { app_testing::ensure_app(); }
  QTemporaryDir dir_;
};

TEST_F(DispatchLists, SavedListedAndLoaded) {
  DispatchListManager store(dir_.filePath("nested/dispatches"));
  EXPECT_FALSE(QDir(store.folder()).exists()) << "no folder before a list is saved";
  EXPECT_TRUE(store.list_dispatch_lists().empty());

  DispatchList empty("Puste");
  ASSERT_TRUE(store.save_dispatch_list(empty));
  ASSERT_TRUE(QDir(store.folder()).exists()) << "the first save makes the folder with its parents";
  const QByteArray empty_text = read(QDir(store.folder()).filePath(empty.unique_id + ".json"));
  EXPECT_TRUE(empty_text.contains("\"jobs\": []"));
  EXPECT_TRUE(empty_text.contains("\"author\": null"));
  EXPECT_EQ(empty.unique_id.size(), 36);

  DispatchList polish(QString::fromUtf8("Trasy południe"), "opis");
  // With a creation time a minute in the past, the first place expected below cannot come from a
  // newer created_at.
  polish.created_at = polish.updated_at = QDateTime::currentDateTime().addSecs(-60);
  polish.add_job(job("Kraków", "Łódź"));
  ASSERT_TRUE(store.save_dispatch_list(polish));
  ASSERT_TRUE(store.save_dispatch_list(polish));  // a second save replaces the file
  const QByteArray text = read(QDir(store.folder()).filePath(polish.unique_id + ".json"));
  EXPECT_TRUE(text.contains(QString::fromUtf8("\"source_city\": \"Kraków\"").toUtf8())) << "non-ASCII unescaped";
  EXPECT_TRUE(text.startsWith("{\n  \"unique_id\": ")) << text.constData();
  const char* order[] = {"\"unique_id\"", "\"name\"", "\"description\"", "\"jobs\"", "\"created_at\"", "\"updated_at\"",
                         "\"shared\"", "\"author\""};
  // Seven comparisons cover the eight keys. A missing key gives -1 and fails where it stands on
  // the right; the first key has no such turn and is covered by the startsWith check above.
  for (int i = 1; i < 8; ++i) EXPECT_LT(text.indexOf(order[i - 1]), text.indexOf(order[i])) << order[i];
  EXPECT_LT(text.indexOf("\"source_city\""), text.indexOf("\"source_company\""));
  EXPECT_LT(text.indexOf("\"cargo\""), text.indexOf("\"job_type\""));

  auto lists = store.list_dispatch_lists();
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0].name, QString::fromUtf8("Trasy południe")) << "the list with the latest job first";
  // Three saves of two lists leave two files, because the file name comes from unique_id and the
  // repeated save reuses it.
  EXPECT_EQ(QDir(store.folder()).entryList(QDir::Files).size(), 2);

  auto loaded = store.load_dispatch_list(polish.unique_id);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->jobs.size(), 1u);
  EXPECT_EQ(job_text(loaded->jobs[0], "dest_city"), QString::fromUtf8("Łódź"));
  EXPECT_EQ(loaded->updated_at, polish.updated_at) << "times survive the file to the millisecond";
  EXPECT_EQ(loaded->description, "opis");

  // Adding to the empty list moves it to the top.
  auto again = store.load_dispatch_list(empty.unique_id);
  // This is a separate copy read from disk. Its id came with the file, so saving it replaces the
  // stored empty list and does not add a third.
  again->add_job(job("Berlin", "Praha"));
  ASSERT_TRUE(store.save_dispatch_list(*again));
  lists = store.list_dispatch_lists();
  EXPECT_EQ(lists[0].unique_id, empty.unique_id);

  // An import gets a new id and shared false, keeps the rest, and is not stored by itself.
  const QString exported = dir_.filePath("shared_list.json");
  DispatchList shared_list("Od kolegi");
  shared_list.shared = true;
  shared_list.author = "Jan";
  ASSERT_TRUE(store.export_to_file(shared_list, exported));
  auto imported = store.import_from_file(exported);
  ASSERT_TRUE(imported.has_value());
  EXPECT_NE(imported->unique_id, shared_list.unique_id);
  EXPECT_FALSE(imported->shared);
  EXPECT_EQ(imported->author.toString(), "Jan");
  EXPECT_EQ(imported->created_at, shared_list.created_at);
  // The export went outside the store's folder and the import stayed in memory, so the count is
  // unchanged.
  EXPECT_EQ(store.list_dispatch_lists().size(), 2u);

  EXPECT_TRUE(store.delete_dispatch_list(polish.unique_id));
  // The file is already gone, so a second delete reports false.
  EXPECT_FALSE(store.delete_dispatch_list(polish.unique_id));
  EXPECT_FALSE(store.load_dispatch_list(polish.unique_id).has_value());
}

// One good list lies among eight bad files, each with its own defect: cut-off JSON, no name, a
// top-level array, binary bytes, a path as id, wrong types for jobs and for a time, and excessive
// size. Listing must skip them and still return the good one.
TEST_F(DispatchLists, BrokenForeignAndPathLikeFilesAreRefused) {
  DispatchListManager store(dir_.filePath("dispatches"));
  DispatchList good("Dobra");
  ASSERT_TRUE(store.save_dispatch_list(good));
  const QDir folder(store.folder());
  write(folder.filePath("broken.json"), "{\"name\": \"x\", \"jobs\": [");
  write(folder.filePath("noname.json"), "{\"unique_id\": \"noname\", \"jobs\": []}");
  write(folder.filePath("array.json"), "[1, 2]");
  // The length is passed because the data begins with a zero byte, at which a plain C string would
  // end and leave the file empty.
  write(folder.filePath("binary.json"), QByteArray("\x00\xff\xfe\x01", 4));
  write(folder.filePath("escape.json"), "{\"unique_id\": \"../escape\", \"name\": \"evil\"}");
  write(folder.filePath("badjobs.json"), "{\"name\": \"x\", \"jobs\": 5}");
  write(folder.filePath("badtime.json"), "{\"name\": \"x\", \"updated_at\": \"yesterday\"}");
  // A valid list padded past the size of any real one is refused before it is read.
  const QByteArray huge = "{\"unique_id\": \"huge\", \"name\": \"" + QByteArray(5 * 1024 * 1024, 'x') + "\"}";
  write(folder.filePath("huge.json"), huge);

  // Capture starts after the files are written and covers the listing, so the count of eight below
  // means one message for each bad file.
  app_testing::LogCapture log;
  const auto lists = store.list_dispatch_lists();
  ASSERT_EQ(lists.size(), 1u) << log.dump();
  EXPECT_EQ(lists[0].name, "Dobra");
  EXPECT_EQ(log.count("[DispatchListManager] Error loading "), 8) << log.dump();
  // The message carries the full size: 5,242,880 padding letters plus 33 bytes of JSON around
  // them, 5,242,913 in all.
  EXPECT_TRUE(log.contains("huge.json: the file is " + QString::number(huge.size()) + " bytes, more than the"))
      << log.dump();
  // Import and load must refuse on their own what listing skips, since they can be called without
  // it.
  EXPECT_FALSE(store.import_from_file(folder.filePath("huge.json")).has_value());
  EXPECT_FALSE(store.load_dispatch_list("noname").has_value());

  // Ids that are not bare names touch nothing outside the folder.
  write(dir_.filePath("outside.json"), DispatchList("outside", "", "outside").to_json());
  // The list just written lies exactly where "../outside" leads from the store's folder, so a
  // refusal must come from the id and not from a missing file.
  for (const QString& id : {QString("../outside"), QString("a/b"), QString("a\\b"), QString(".."), QString(".")
                            , QString()}) {
    EXPECT_FALSE(store.load_dispatch_list(id).has_value()) << id.toStdString();
    EXPECT_FALSE(store.delete_dispatch_list(id)) << id.toStdString();
    DispatchList list("x", "", "x");
    // Set on the field after construction, so the save meets this exact id, including the empty
    // one.
    list.unique_id = id;
    EXPECT_FALSE(store.save_dispatch_list(list)) << id.toStdString();
  }
  // Still present after the delete attempts above, one of which pointed at it.
  EXPECT_TRUE(QFile::exists(dir_.filePath("outside.json")));
  EXPECT_FALSE(QFile::exists(dir_.filePath("a")));
}

TEST_F(DispatchLists, ClipboardAcceptsOnlyAJobObject) {
  QClipboard* board = QGuiApplication::clipboard();
  ASSERT_TRUE(ClipboardManager::copy_dispatcher(job("Kraków", "Łódź")));
  EXPECT_TRUE(board->text().contains(QString::fromUtf8("\"source_city\": \"Kraków\"")));
  auto pasted = ClipboardManager::paste_dispatcher();
  ASSERT_TRUE(pasted.has_value());
  EXPECT_EQ(job_text(*pasted, "dest_city"), QString::fromUtf8("Łódź"));

  struct Case {
    QString text;
    const char* warning;  // empty: accepted
  };
  // Required keys must be present but may be empty, as the second row shows. An array, a number or
  // a quoted string is valid JSON, so it is reported as lacking the fields and not as a syntax
  // error.
  const Case cases[] = {
      {"\n\n  {\"source_city\": \"A\", \"dest_city\": \"B\", \"cargo\": \"c\", \"extra\": 1}\n\n", ""},
      {"{\"source_city\": \"\", \"dest_city\": \"\", \"cargo\": \"\"}", ""},
      {"", "Clipboard is empty"},
      {"   \n", "Clipboard is empty"},
      {"hello there", "Clipboard content is not valid JSON"},
      {"{\"source_city\": \"A\",", "Clipboard content is not valid JSON"},
      {"[{\"source_city\": \"A\", \"dest_city\": \"B\", \"cargo\": \"c\"}]",
       "Clipboard data missing required fields: source_city, dest_city, cargo"},
      {"42", "Clipboard data missing required fields: source_city, dest_city, cargo"},
      {"\"text\"", "Clipboard data missing required fields: source_city, dest_city, cargo"},
      {"{\"source_city\": \"A\", \"cargo\": \"c\"}", "Clipboard data missing required fields: source_city, dest_city, cargo"},
      {"{\"source_city\": {\"x\": 1}, \"dest_city\": \"B\", \"cargo\": \"c\"}",
       "Clipboard data is not a job: 'source_city' is not a string"},
      {"{\"source_city\": \"A\", \"dest_city\": \"B\", \"cargo\": \"c\", \"is_active\": \"yes\"}",
       "Clipboard data is not a job: 'is_active' is not a boolean"},
  };
  for (const Case& c : cases) {
    board->setText(c.text);
    // A new capture for each row keeps a warning from an earlier row from satisfying this one.
    app_testing::LogCapture log;
    const auto result = ClipboardManager::paste_dispatcher();
    EXPECT_EQ(result.has_value(), QString(c.warning).isEmpty()) << c.text.toStdString();
    // The check without pasting must agree with the paste, in both the accepted and the refused
    // rows.
    EXPECT_EQ(ClipboardManager::has_dispatcher_data(), result.has_value()) << c.text.toStdString();
    if (!result) {
      EXPECT_TRUE(log.contains(c.warning)) << c.text.toStdString() << log.dump();
    }
  }
  // Bytes that are not UTF-8 (a cp1250 "Kraków") are refused like any other bad input.
  {
    auto* mime = new QMimeData;
    // Raw bytes are set because setText takes a QString, which cannot carry invalid UTF-8. The
    // escape ends before the w, which is not a hex digit, so the single byte F3 stands in the city
    // name.
    mime->setData("text/plain", "{\"source_city\": \"Krak\xf3w\", \"dest_city\": \"B\", \"cargo\": \"c\"}");
    // The clipboard takes ownership of the mime object, so it is not deleted here.
    board->setMimeData(mime);
    app_testing::LogCapture log;
    EXPECT_FALSE(ClipboardManager::paste_dispatcher().has_value());
    EXPECT_FALSE(ClipboardManager::has_dispatcher_data());
    EXPECT_TRUE(log.contains("Clipboard content is not UTF-8 text")) << log.dump();
  }
  // A job of 25 MB is pasted, and logged cut.
  {
    const QString huge(25'000'000, QChar('K'));
    board->setText("{\"source_city\": \"" + huge + "\", \"dest_city\": \"B\", \"cargo\": \"c\"}");
    app_testing::LogCapture log;
    const auto pasted_huge = ClipboardManager::paste_dispatcher();
    ASSERT_TRUE(pasted_huge.has_value());
    EXPECT_EQ(job_text(*pasted_huge, "source_city").size(), huge.size());
    qsizetype logged = 0;
    // The lengths of all captured lines are added up, so the limit below also catches a long text
    // spread over several messages. The pasted value itself must keep its 25,000,000 letters.
    for (const app_testing::LogLine& line : log.lines()) logged += line.message.size();
    EXPECT_TRUE(log.contains("Dispatcher pasted from clipboard: KKKK"));
    EXPECT_LT(logged, 4096);
  }
  // The unknown key holds an array this time: type checks on the known fields must not reject or
  // drop it.
  board->setText("{\"source_city\": \"A\", \"dest_city\": \"B\", \"cargo\": \"c\", \"extra\": [1]}");
  const auto kept = ClipboardManager::paste_dispatcher();
  ASSERT_TRUE(kept.has_value());
  EXPECT_TRUE(kept->contains("extra")) << "extra keys are kept as read";
}

}  // namespace
