/*
 * Checks how a command history is edited, loaded and saved, each test working on real files in a
 * temporary folder that is emptied before it. The table-driven tests take their rows from the
 * function of the same name ending in _data. Loads and saves are tasks that run on the storage
 * thread, so a test waits for their result or collects their exception before it looks at the
 * disk. Afterwards it compares file bytes, folder listings, permissions and inodes. Tests that
 * need a full disk mount a small tmpfs, which depends on main() having entered a private mount
 * namespace first.
 */
#include "services/atomic_save.h"
#include "services/command_history.h"
#include "services/file_error.h"
#include "services/storage_thread.h"

#include "storage_test_support.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

using namespace tabulo;

namespace {

// Counts from 1, so numbered("c", 3) is c1, c2, c3. Used as a history, where the front is the
// newest, the highest number is the oldest entry.
QStringList numbered(const QString &prefix, int count)
{
    QStringList texts;
    for (int i = 1; i <= count; ++i)
        texts << prefix + QString::number(i);
    return texts;
}

// Sets the lists directly instead of going through addCommand(), so a test can start from a state
// that additions would not produce, such as 150 entries or a repeated line.
CommandHistory make(const QStringList &history, const QStringList &favorites)
{
    CommandHistory h;
    h.history = history;
    h.favorites = OrderedStringSet(favorites);
    return h;
}

} // namespace

// QTest calls the private slots one after another on this single object. The folder is the one
// thing they share, so a test must not count on files that an earlier one left.
class TestCommandHistory : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // The default name lies in a subfolder that does not exist after init(). A test that saves
    // without writing a file first therefore also relies on the save to create that folder.
    QString path(const QString &name = QStringLiteral(".tabulo_history/history.json")) const
    {
        return m_dir.filePath(name);
    }

private slots:
    // QTest runs this before each test function and again before each data row, so a ".bad" copy
    // from one row cannot be mistaken for the result of the next.
    void init()
    {
        QVERIFY(m_dir.isValid());
        // This removes the temporary folder itself along with its contents, so it has to be made
        // again at the same path before a test uses it.
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
    }

    void addCommand_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("after");

        QTest::newRow("new line goes first") << QStringList{"a", "b"} << "c" << QStringList{"c", "a", "b"};
        QTest::newRow("into an empty history") << QStringList{} << "ls" << QStringList{"ls"};
        const QStringList eight = numbered("cmd", 8);
        // A line that is already present keeps its place instead of moving to the front: cmd6
        // stays sixth of eight.
        QTest::newRow("already at the sixth place: unchanged") << eight << "cmd6" << eight;
        // Texts are compared exactly, so "ls " with a trailing space is a new line beside "ls" and
        // "LS".
        QTest::newRow("case and white space count")
            << QStringList{"ls", "LS"} << "ls " << QStringList{"ls ", "ls", "LS"};
        QTest::newRow("99 entries grow to 100")
            << numbered("c", 99) << "new" << QStringList{"new"} + numbered("c", 99);
        QTest::newRow("100 entries stay 100, the oldest goes")
            << numbered("c", 100) << "new" << QStringList{"new"} + numbered("c", 99);
        // The limit is applied when a line is added, not when a list is loaded. With "new" in
        // front there are 151 entries; the first 100 stay, which are "new" and f1 to f99.
        QTest::newRow("150 from a file are cut to 100 by the next addition")
            << numbered("f", 150) << "new" << QStringList{"new"} + numbered("f", 99);
        // Here f150 is found at the very end, beyond the limit of 100. Since nothing is added,
        // nothing is cut either.
        QTest::newRow("150 from a file stay when the line is already there")
            << numbered("f", 150) << "f150" << numbered("f", 150);
    }
    void addCommand()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, command);
        QFETCH(QStringList, after);
        // The one favourite is there to show that adding a command, even one that pushes old
        // entries out, leaves the favourites alone.
        CommandHistory h = make(before, {"fav"});
        h.addCommand(command);
        QCOMPARE(h.history, after);
        QCOMPARE(h.favorites.values(), QStringList{"fav"});
    }

    void toggleFavorite_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("toggles");
        QTest::addColumn<QStringList>("after");

        QTest::newRow("mark") << QStringList{} << QStringList{"df -h"} << QStringList{"df -h"};
        QTest::newRow("marks keep their order")
            << QStringList{"b"} << QStringList{"c", "a"} << QStringList{"b", "c", "a"};
        QTest::newRow("unmark") << QStringList{"a", "b", "c"} << QStringList{"b"} << QStringList{"a", "c"};
        // The first toggle leaves b, c and the second appends, giving b, c, a. Toggling twice
        // therefore restores the mark but not the position.
        QTest::newRow("twice on a favourite: marked again, at the end")
            << QStringList{"a", "b", "c"} << QStringList{"a", "a"} << QStringList{"b", "c", "a"};
        QTest::newRow("twice on a new line: not marked")
            << QStringList{"a"} << QStringList{"x", "x"} << QStringList{"a"};
        QTest::newRow("exact texts") << QStringList{"ls"} << QStringList{"ls "} << QStringList{"ls", "ls "};
    }
    void toggleFavorite()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, toggles);
        QFETCH(QStringList, after);
        CommandHistory h = make({"in history"}, before);
        for (const QString &t : toggles)
            h.toggleFavorite(t);
        QCOMPARE(h.favorites.values(), after);
        QCOMPARE(h.history, QStringList{"in history"});
        // The texts from `before` are included so that isFavorite() is also asked about marks that
        // were never toggled, and the toggled ones cover those that were just removed.
        for (const QString &t : toggles + before)
            QCOMPARE(h.isFavorite(t), after.contains(t));
    }

    // Loading never fails; whatever it could not use is set aside by the next save, and a
    // file it could use is simply replaced.
    void loadThenSave_data()
    {
        QTest::addColumn<QByteArray>("file"); // null: no file
        QTest::addColumn<bool>("usable");
        QTest::addColumn<QStringList>("history");
        QTest::addColumn<QStringList>("favorites");

        QTest::newRow("no file") << QByteArray() << true << QStringList{} << QStringList{};
        QTest::newRow("as the program writes it")
            << QByteArray(R"({"history":["ps aux","df -h"],"favorites":["df -h"]})") << true
            << QStringList{"ps aux", "df -h"} << QStringList{"df -h"};
        QTest::newRow("spaced out, members reversed, extra members")
            << QByteArray("{ \"favorites\" : [ \"x\" ] ,\n \"version\": 3, \"history\": [\"a\"] }\n") << true
            << QStringList{"a"} << QStringList{"x"};
        QTest::newRow("no favorites")
            << QByteArray(R"({"history":["ls"]})") << true << QStringList{"ls"} << QStringList{};
        // A member that is null counts as an empty list, whereas a null inside a list makes the
        // whole file unusable, as a row further down shows.
        QTest::newRow("null members")
            << QByteArray(R"({"history":null,"favorites":null})") << true << QStringList{} << QStringList{};
        QTest::newRow("empty object") << QByteArray("{}") << true << QStringList{} << QStringList{};
        QTest::newRow("favourites only")
            << QByteArray(R"({"favorites":["x"]})") << true << QStringList{} << QStringList{"x"};
        QTest::newRow("history only, null")
            << QByteArray(R"({"history":null,"version":2})") << true << QStringList{} << QStringList{};
        // The two lists treat repeats differently: history keeps a, b, a as it stands, while y, x,
        // y becomes y, x because a favourite is held once, at its first place.
        QTest::newRow("duplicates: history keeps them, favourites once at the first place")
            << QByteArray(R"({"history":["a","b","a"],"favorites":["y","x","y"]})") << true
            << QStringList{"a", "b", "a"} << QStringList{"y", "x"};
        QTest::newRow("favourite not in the history") << QByteArray(R"({"history":[],"favorites":["gone"]})")
                                                      << true << QStringList{} << QStringList{"gone"};
        QTest::newRow("escapes and non-ASCII")
            << QByteArray("{\"history\":[\"echo \\\"\\u00e9\\\"\\t\\/ \\ud83d\\ude00\",\"\xC3\xBC\"]}")
            << true << QStringList{QStringLiteral("echo \"é\"\t/ 😀"), QStringLiteral("ü")} << QStringList{};
        QTest::newRow("byte-order mark is tolerated")
            << QByteArray("\xEF\xBB\xBF{\"history\":[\"a\"]}") << true << QStringList{"a"} << QStringList{};

        const QStringList none;
        // An unusable file yields two empty lists even when part of it could be read. In the first
        // row "ls" is a good entry, yet the number beside it discards everything, favourites
        // included.
        const auto bad = [&](const char *name, const QByteArray &bytes) {
            QTest::newRow(name) << bytes << false << none << none;
        };
        bad("a number in history", R"({"history":["ls",1],"favorites":["ls"]})");
        bad("a null element", R"({"history":["ls",null],"favorites":[]})");
        bad("history is a string", R"({"history":"ls","favorites":[]})");
        bad("favorites is an object", R"({"history":["ls"],"favorites":{"a":1}})");
        bad("a number in favorites", R"({"history":["ls"],"favorites":[true]})");
        bad("top-level array", R"([{"history":["ls"]}])");
        bad("history is a number", R"({"history":5})");
        // An object that has members but neither of the two expected ones is taken for some other
        // program's file and kept aside. The empty object, which has nothing to lose, is usable.
        bad("an object of other members only", R"({"foo":1})");
        bad("another program's settings", R"({"theme":"dark","recent":["ls"]})");
        // Member names must match in case, so this file counts as one without either list.
        bad("members named in another case", R"({"History":["ls"],"Favorites":[]})");
        bad("top-level string", R"("history")");
        // An empty byte array is not a null one, so this row does create a file, of zero bytes,
        // unlike the "no file" row.
        bad("empty file", "");
        bad("only white space", " \n\t\r\n");
        bad("trailing comma", R"({"history":["ls",],"favorites":[]})");
        bad("cut short", "{\"history\":[\"ls\",\"df");
        bad("text after the object", R"({"history":["ls"]} x)");
        bad("comment", "{\"history\":[\"ls\"]} // mine");
        bad("invalid UTF-8 in a string", "{\"history\":[\"a\xFF\"]}");
        // These two bytes encode a slash, which UTF-8 allows only as the single byte 2F; the
        // longer form is invalid and has to be rejected like any other bad byte.
        bad("overlong UTF-8 encoding", "{\"history\":[\"\xC0\xAF\"]}");
        bad("unpaired surrogate escape", R"({"history":["\ud800"]})");
        bad("Latin-1 text", "{\"history\":[\"caf\xE9\"]}");
    }
    void loadThenSave()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, usable);
        QFETCH(QStringList, history);
        QFETCH(QStringList, favorites);

        // Only a null array means that no file exists. Testing for emptiness here would turn the
        // "empty file" row into a second "no file" row.
        if (!file.isNull())
            writeBytes(path(), file);
        const CommandHistory loaded = waitForTask(CommandHistory::loadFromPath(path()));
        QCOMPARE(loaded.history, history);
        QCOMPARE(loaded.favorites.values(), favorites);
        QCOMPARE(readBytes(path()), file); // loading changes nothing, creates nothing

        // Adding a line makes the content to be saved differ from what was loaded, so the
        // comparison after the reload can succeed only if the save really wrote the file.
        CommandHistory owned = loaded;
        owned.addCommand(QStringLiteral("uptime"));
        waitForTask(owned.saveToPath(path()));
        QCOMPARE(waitForTask(CommandHistory::loadFromPath(path())), owned);

        const QString aside = path() + QStringLiteral(".bad");
        // A missing file and an empty one compare equal here, because a null and an empty byte
        // array are equal. For the "empty file" row it is the folder listing below that shows
        // whether the copy exists.
        QCOMPARE(readBytes(aside), usable ? QByteArray() : file);
        QStringList expected{"history.json"};
        if (!usable)
            expected.append("history.json.bad");
        QCOMPARE(entriesOf(QFileInfo(path()).absolutePath()), expected); // no temporary files left
    }

    // These rows fix the exact bytes: history before favorites, and no white space between the
    // parts. Any change to the writer's format shows up here even if the reader would still accept
    // it.
    void savedBytes_data()
    {
        QTest::addColumn<QStringList>("history");
        QTest::addColumn<QStringList>("favorites");
        QTest::addColumn<QByteArray>("bytes");

        QTest::newRow("empty") << QStringList{} << QStringList{}
                               << QByteArray(R"({"history":[],"favorites":[]})");
        QTest::newRow("df -h, then ps aux, df -h marked")
            << QStringList{"ps aux", "df -h"} << QStringList{"df -h"}
            << QByteArray(R"({"history":["ps aux","df -h"],"favorites":["df -h"]})");
        // Quotes, backslashes and characters below 0x20 are escaped, with the short form where
        // JSON has one and lower-case hex digits otherwise. 0x7F needs no escape in JSON and is
        // written as it is.
        QTest::newRow("required escapes only")
            << QStringList{QStringLiteral("echo \"a\\b\"\n\t\r\b\f") + QChar(0x01) + QChar(0x1F) +
                           QChar(0x7F)}
            << QStringList{}
            << QByteArray("{\"history\":[\"echo "
                          "\\\"a\\\\b\\\"\\n\\t\\r\\b\\f\\u0001\\u001f\x7F\"],\"favorites\":[]}");
        // U+2028 is included because some JSON writers escape it; here it must come out as its
        // three UTF-8 bytes, E2 80 A8.
        QTest::newRow("slash and non-ASCII as themselves")
            << QStringList{QStringLiteral("ls /tmp/é €\u2028😀")} << QStringList{QStringLiteral("ß")}
            << QByteArray("{\"history\":[\"ls /tmp/\xC3\xA9 \xE2\x82\xAC\xE2\x80\xA8\xF0\x9F\x98\x80\"],"
                          "\"favorites\":[\"\xC3\x9F\"]}");
        // Code that handled the text as a zero-terminated string would stop after "a" and lose the
        // rest of the command.
        QTest::newRow("a NUL character")
            << QStringList{QStringLiteral("a") + QChar(0) + QStringLiteral("b")} << QStringList{}
            << QByteArray(R"({"history":["a\u0000b"],"favorites":[]})");
    }
    void savedBytes()
    {
        QFETCH(QStringList, history);
        QFETCH(QStringList, favorites);
        QFETCH(QByteArray, bytes);
        const CommandHistory h = make(history, favorites);
        waitForTask(h.saveToPath(path()));
        QCOMPARE(readBytes(path()), bytes);
        // Matching bytes alone would not show that the reader understands them, so each row is
        // also read back and compared as a whole.
        QCOMPARE(waitForTask(CommandHistory::loadFromPath(path())), h);
    }

    void saveCreatesMissingDirectories()
    {
        // Four folders are missing here: a, b, c and .tabulo_history.
        const QString deep = path(QStringLiteral("a/b/c/.tabulo_history/history.json"));
        waitForTask(make({"ls"}, {}).saveToPath(deep));
        QCOMPARE(readBytes(deep), QByteArray(R"({"history":["ls"],"favorites":[]})"));
        // Private whatever the umask: the history tells what was run.
        QCOMPARE(modeOf(deep), 0600);
        // Walks upwards from the folder that holds the file, checking each one the save had to
        // create. It stops before the temporary folder, which the save did not make.
        for (QString dir = QFileInfo(deep).absolutePath(); dir != m_dir.path();
             dir = QFileInfo(dir).absolutePath())
            QCOMPARE(modeOf(dir), 0700);
    }

    // The new content takes the old file's place; the old file is never rewritten in place,
    // which is what would leave a truncated or mixed file behind.
    void saveReplacesTheFileWhole()
    {
        const QByteArray old = R"({"history":["old"],"favorites":[]})";
        writeBytes(path(), old);
        const QString link = path(QStringLiteral("old-link"));
        // A hard link gives the old file's inode a second name. Writing in place would change what
        // both names show; putting a new file under the first name leaves the second with the old
        // content.
        QCOMPARE(::link(QFile::encodeName(path()).constData(), QFile::encodeName(link).constData()), 0);
        waitForTask(make({"new"}, {}).saveToPath(path()));
        QCOMPARE(readBytes(path()), QByteArray(R"({"history":["new"],"favorites":[]})"));
        QCOMPARE(readBytes(link), old); // a second name of the old file still sees the old content
    }

    // Each unusable file is kept, the newest as ".bad", the earlier ones numbered, up to a
    // handful; each save says where it kept the file, and every copy is private.
    void unusableFilesAreKeptAsNumberedCopies()
    {
        ::umask(022);
        // Two more than are kept, so that the limit is reached and the oldest copies must drop
        // out. If keptAside were 5, there would be 7 saves: "typo 7" in .bad, "typo 6" in .bad.1
        // and so on to "typo 3" in .bad.4, with 1 and 2 gone.
        const int saves = AtomicSave::keptAside + 2;
        for (int i = 1; i <= saves; ++i) {
            writeBytes(path(), "typo " + QByteArray::number(i));
            // The unusable file is deliberately readable by everyone. The check for 0600 at the
            // end can then pass only if setting it aside also tightened its permissions.
            QVERIFY(QFile::setPermissions(path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                      QFile::ReadOther));
            // The save's result is the path of the copy it set aside, or an empty text when it set
            // nothing aside.
            QCOMPARE(waitForTask(make({"ls"}, {}).saveToPath(path())), path() + ".bad");
            // A later save of a usable file sets nothing aside.
            QCOMPARE(waitForTask(make({"ls"}, {}).saveToPath(path())), QString());
        }
        // The listing is sorted by name, and this order matches it only while the numbers have one
        // digit: ".bad.10" would sort before ".bad.2".
        QStringList expected{"history.json", "history.json.bad"};
        for (int n = 1; n < AtomicSave::keptAside; ++n)
            expected << "history.json.bad." + QString::number(n);
        QCOMPARE(entriesOf(QFileInfo(path()).absolutePath()), expected);
        QCOMPARE(readBytes(path() + ".bad"), "typo " + QByteArray::number(saves));
        // The higher the number, the older the copy: .bad.1 holds the file from the save before
        // the last.
        for (int n = 1; n < AtomicSave::keptAside; ++n)
            QCOMPARE(readBytes(path() + ".bad." + QString::number(n)),
                     "typo " + QByteArray::number(saves - n));
        for (const QString &name : expected)
            QCOMPARE(modeOf(QFileInfo(path()).absolutePath() + "/" + name), 0600);
    }

    // A file far larger than any history we write is set aside as it is, not parsed, even
    // when it is valid.
    void anOversizedFileIsSetAsideUnread()
    {
        // The filler alone is as long as the limit, so the JSON around it takes the file over. The
        // content is valid and has a favourite, so an empty result shows that it was not parsed.
        const QByteArray big = "{\"history\":[\"" + QByteArray(CommandHistory::maxFileBytes, 'x') +
                               "\"],\"favorites\":[\"kept\"]}";
        writeBytes(path(), big);
        // load() yields the history together with a problem text, while loadFromPath() yields only
        // the history. An oversized file leaves the problem empty, unlike something that is not a
        // regular file.
        const auto loaded = waitForTask(CommandHistory::load(path()));
        QCOMPARE(loaded.history, CommandHistory());
        QCOMPARE(loaded.problem, QString());
        QCOMPARE(waitForTask(make({"ls"}, {}).saveToPath(path())), path() + ".bad");
        QCOMPARE(QFileInfo(path() + ".bad").size(), big.size());
        QCOMPARE(readBytes(path()), QByteArray(R"({"history":["ls"],"favorites":[]})"));
    }

    // Something that is not a regular file is never opened (a FIFO would block the open) and
    // never replaced, nor is what a link there points to.
    void notARegularFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("link to a device") << "link to /dev/null";
        QTest::newRow("directory") << "directory";
        QTest::newRow("link to a directory") << "link to a directory";
    }
    void notARegularFile()
    {
        QFETCH(QString, kind);
        QDir().mkpath(QFileInfo(path()).absolutePath());
        const QByteArray native = QFile::encodeName(path());
        // The link's target lies outside the data folder, so anything written through the link
        // would appear there and not in the listing of the data folder.
        const QString elsewhere = m_dir.filePath("elsewhere");
        if (kind == "fifo")
            QCOMPARE(::mkfifo(native.constData(), 0600), 0);
        else if (kind == "directory")
            QVERIFY(QDir().mkpath(path()));
        else if (kind == "link to /dev/null")
            QVERIFY(QFile::link("/dev/null", path()));
        else {
            QVERIFY(QDir().mkpath(elsewhere));
            QVERIFY(QFile::link(elsewhere, path()));
        }
        struct stat before
        {
        };
        // lstat describes the entry itself and does not follow a link. Comparing mode and inode
        // before and after thus reveals a link that was replaced, even by an identical one.
        QCOMPARE(::lstat(native.constData(), &before), 0);
        const QString target = QFileInfo(path()).symLinkTarget();

        QElapsedTimer timer;
        timer.start();
        const auto loaded = waitForTask(CommandHistory::load(path()));
        QVERIFY2(timer.elapsed() < 5000, "loading waited");
        QCOMPARE(loaded.history, CommandHistory());
        QCOMPARE(loaded.problem, QStringLiteral("history.json is not a regular file"));

        // failureOf() returns the exception as a pointer, which has to be rethrown to be caught by
        // type. An exception of any other type is not caught here and so cannot pass for the
        // expected one.
        try {
            const auto failure = failureOf(make({"ls"}, {}).saveToPath(path()));
            QVERIFY2(failure, "the save did not fail");
            std::rethrow_exception(failure);
        } catch (const NotRegularFileError &e) {
            QVERIFY2(e.text().startsWith(path() + " is not a regular file"), qPrintable(e.text()));
        }
        struct stat after
        {
        };
        QCOMPARE(::lstat(native.constData(), &after), 0);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(QFileInfo(path()).symLinkTarget(), target);
        QCOMPARE(entriesOf(QFileInfo(path()).absolutePath()), QStringList{"history.json"});
        // If the save had followed the link and replaced its target, /dev/null would now be a
        // regular file or gone.
        QVERIFY(QFileInfo("/dev/null").exists() && !QFileInfo("/dev/null").isFile());
        // symLinkTarget() is empty for the FIFO and the plain directory, and /dev/null cannot be
        // listed as a folder. That leaves the linked directory, which must still be empty.
        if (!target.isEmpty() && kind != "link to /dev/null")
            QCOMPARE(entriesOf(target), QStringList{});
    }

    // On a file system that is full, the save fails with the system's reason and the old
    // file keeps its content; no temporary file is left taking up the little room there is.
    void aFullFileSystemLeavesTheOldFile()
    {
        const QString folder = QFileInfo(path()).absolutePath();
        // The mount covers whatever the folder held, so it has to come before the old file is
        // written. The macro may return from the test here, when nothing is mounted yet.
        TABULO_MOUNT_SMALL_FS(folder, "64k");
        // A failed check returns from the function at once, so the unmounting hangs on a guard.
        // Without it the next init() could not remove the folder, since a mount point is busy.
        // MNT_DETACH lets go of the mount even if something in it is still open.
        const auto unmount =
            qScopeGuard([&] { ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH); });
        const QByteArray old = R"({"history":["old"],"favorites":[]})";
        writeBytes(path(), old);
        // The old file is written first because afterwards there is no room for it. The filler
        // then takes every remaining byte, so the save has no space for its new content.
        fillFileSystem(folder);

        // Small, as a history file is: the kind of write that a buffered writer reports as
        // done and fails only when it flushes.
        try {
            const auto failure = failureOf(make({"new"}, {}).saveToPath(path()));
            QVERIFY2(failure, "the save on a full file system did not fail");
            std::rethrow_exception(failure);
        } catch (const FileError &e) {
            QVERIFY2(e.text().contains(path()) && e.text().contains("No space left on device"),
                     qPrintable(e.text()));
        }
        QCOMPARE(readBytes(path()), old);
        QCOMPARE(entriesOf(folder), (QStringList{"filler", "history.json"}));
        QCOMPARE(waitForTask(CommandHistory::loadFromPath(path())).history, QStringList{"old"});
    }

    // A file written piece by piece (an export) that runs out of room: the writing stops at
    // the first piece that did not fit, the save fails with the system's reason, the old file
    // keeps its content and no temporary file is left.
    void aStreamedFileOnAFullFileSystemLeavesTheOldFile()
    {
        const QString folder = QFileInfo(path()).absolutePath();
        TABULO_MOUNT_SMALL_FS(folder, "64k");
        const auto unmount =
            qScopeGuard([&] { ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH); });
        const QString file = folder + QStringLiteral("/view.csv");
        writeBytes(file, "old\n");
        // All 64 pieces together are 1 MiB, while the file system holds 64 KiB, so four pieces
        // would already need all of it. The loop can reach its end only if a refused write is not
        // reported.
        const std::string piece(16384, 'x');
        int offered = 0;
        int refused = 0;
        try {
            // Called directly, without a task, so the callback and the counters it captures by
            // reference are used on this thread while they are alive. The callback returns
            // nothing: writeFile() must itself remember that a write was refused and throw.
            AtomicSave::writeFile(file, [&](const AtomicSave::Write &write) {
                for (int i = 0; i < 64 && refused == 0; ++i) {
                    ++offered;
                    if (!write(piece))
                        ++refused;
                }
            });
            QFAIL("the save on a full file system did not fail");
        } catch (const FileError &e) {
            QVERIFY2(e.text().contains(file) && e.text().contains("No space left on device"),
                     qPrintable(e.text()));
        }
        // One refusal ends the loop, and offered < 64 shows that it came before the pieces ran
        // out.
        QCOMPARE(refused, 1);
        QVERIFY2(offered < 64, qPrintable(QString::number(offered)));
        QCOMPARE(readBytes(file), QByteArray("old\n"));
        QCOMPARE(entriesOf(folder), QStringList{"view.csv"});
    }

    // Loading and saving wait for the storage thread instead of doing the work on the
    // caller's: a slow file holds up nothing but other file work.
    void fileWorkWaitsForTheStorageThread()
    {
        writeBytes(path(), R"({"history":["stored"],"favorites":[]})");
        QSemaphore started;
        QSemaphore release;
        // Occupies the storage thread until the test lets it go. The lambda refers to the local
        // semaphores, so the test waits for this task before it returns.
        auto busy = StorageThread::run([&] {
            started.release();
            release.acquire();
        });
        // Waits until the blocking job is really running. Only then is it certain that the load
        // and the save below find the thread taken.
        started.acquire();
        auto load = CommandHistory::loadFromPath(path());
        auto save = make({"saved"}, {}).saveToPath(path());
        // Gives work that wrongly ran elsewhere time to finish and be noticed; right after the
        // calls, an unfinished task would prove little.
        QTest::qWait(100); // the caller's event loop keeps turning meanwhile
        QVERIFY(!load.isReady());
        QVERIFY(!save.isReady());
        QCOMPARE(readBytes(path()), QByteArray(R"({"history":["stored"],"favorites":[]})"));
        release.release();
        waitForTask(std::move(busy));
        // In the order they were asked for: the load sees the file as it was before the save.
        QCOMPARE(waitForTask(std::move(load)).history, QStringList{"stored"});
        // Nothing was set aside, because the stored file was usable; the empty text says so.
        QCOMPARE(waitForTask(std::move(save)), QString());
        QCOMPARE(readBytes(path()), QByteArray(R"({"history":["saved"],"favorites":[]})"));
    }

    // A link in the data folder is followed only when it, every link after it and the file it
    // ends at are the running user's (a dotfile manager's). Another account's link, in a home
    // that account owns, must not make a save replace or set aside a file it names, such as a
    // system file when the program runs as root.
    void linksAreFollowedOnlyWhenTheUsersOwn_data()
    {
        QTest::addColumn<int>("linkOwner");
        QTest::addColumn<int>("hopOwner"); // a second link between the first and the file; -1: none
        QTest::addColumn<int>("targetOwner");
        QTest::addColumn<bool>("folderLink");     // the data folder is the link, not the file
        QTest::addColumn<QString>("refusedLink"); // relative to the home; empty: followed

        const int self = int(::geteuid());
        const int other = int(kOtherUser);
        QTest::newRow("another user's link to the user's file")
            << other << -1 << self << false << ".tabulo_history/history.json";
        // The link itself is the user's, but the file it ends at is not. The error still names the
        // link, as that is the path the save was about to go through.
        QTest::newRow("the user's link to another user's file")
            << self << -1 << other << false << ".tabulo_history/history.json";
        // The first link is the user's and the second is not. The refusal names the first one, in
        // the data folder, and not the hop behind it.
        QTest::newRow("through another user's link")
            << self << other << self << false << ".tabulo_history/history.json";
        // The foreign link sits one level higher, so the message must name the folder and not the
        // history file inside it.
        QTest::newRow("the data folder is another user's link")
            << other << -1 << self << true << ".tabulo_history";
        QTest::newRow("a dotfile manager's link") << self << -1 << self << false << "";
        QTest::newRow("a dotfile manager's chain of links") << self << self << self << false << "";
        QTest::newRow("a dotfile manager's data folder") << self << -1 << self << true << "";
    }
    void linksAreFollowedOnlyWhenTheUsersOwn()
    {
        TABULO_REQUIRE_ROOT();
        QFETCH(int, linkOwner);
        QFETCH(int, hopOwner);
        QFETCH(int, targetOwner);
        QFETCH(bool, folderLink);
        QFETCH(QString, refusedLink);

        // Another account's home, as when root runs with someone else's HOME.
        const QString home = path("home");
        QVERIFY(QDir().mkpath(home));
        QVERIFY(chownPath(home, kOtherUser));
        const QString elsewhere = path("elsewhere");
        const QString target = elsewhere + "/history.json";
        // Not a history: a save that followed the link would set it aside, then replace it.
        const QByteArray original = "root:$6$salt$hash:19000:0:99999:7:::\n";
        // Also creates the "elsewhere" folder, which stays the running user's; only the file in it
        // is handed to targetOwner.
        writeBytes(target, original);
        QVERIFY(chownPath(target, uid_t(targetOwner)));

        const QString data = home + "/.tabulo_history";
        const QString file = data + "/history.json";
        QString named = target;
        // With a hop the chain is history.json, then "hop", then the target. The hop is placed
        // outside both folders, so it does not show up in the listings compared later.
        if (hopOwner >= 0) {
            named = path("hop");
            QVERIFY(plantLink(target, named, uid_t(hopOwner)));
        }
        if (folderLink) {
            QVERIFY(plantLink(elsewhere, data, uid_t(linkOwner)));
        } else {
            QVERIFY(QDir().mkpath(data));
            QVERIFY(chownPath(data, kOtherUser));
            QVERIFY(plantLink(named, file, uid_t(linkOwner)));
        }
        // Taken after everything has been set up, so any difference at the end comes from the
        // save.
        const QStringList entriesBefore = entriesOf(elsewhere);

        const CommandHistory saved = make({"ls"}, {});
        const auto failure = failureOf(saved.saveToPath(file));
        if (refusedLink.isEmpty()) {
            QVERIFY2(!failure, "the save through the user's own link failed");
            QCOMPARE(readBytes(target), saved.toFileContent());
            // The unusable original is set aside beside the file the link leads to, not beside the
            // link.
            QCOMPARE(readBytes(target + ".bad"), original);
            QVERIFY(QFileInfo(folderLink ? data : file).isSymLink()); // the link stays a link
            return;
        }
        try {
            QVERIFY2(failure, "the save went through another user's link");
            std::rethrow_exception(failure);
        } catch (const ForeignLinkError &e) {
            QCOMPARE(e.text(), "Refusing to write through the link " + home + "/" + refusedLink +
                                   ": it (or what it names) belongs to another user");
        }
        QCOMPARE(readBytes(target), original);
        QCOMPARE(entriesOf(elsewhere), entriesBefore); // nothing set aside, no temporary file
        QVERIFY(QFileInfo(folderLink ? data : file).isSymLink());
    }

    void saveErrors_data()
    {
        QTest::addColumn<QString>("blocker");    // made a regular file
        QTest::addColumn<QString>("dirBlocker"); // made a directory
        QTest::addColumn<QString>("named");      // the path the error names
        QTest::addColumn<QString>("reason");

        QTest::newRow("the data directory is a file") << ".tabulo_history"
                                                      << ""
                                                      << ".tabulo_history"
                                                      << "Not a directory";
        // The reason is only the word "directory", which leaves the rest of the wording open; the
        // exact path is still required to appear in the message.
        QTest::newRow("the history file is a directory") << ""
                                                         << ".tabulo_history/history.json"
                                                         << ".tabulo_history/history.json"
                                                         << "directory";
    }
    void saveErrors()
    {
        QFETCH(QString, blocker);
        QFETCH(QString, dirBlocker);
        QFETCH(QString, named);
        QFETCH(QString, reason);
        if (!blocker.isEmpty())
            writeBytes(path(blocker), "mine");
        if (!dirBlocker.isEmpty())
            QVERIFY(QDir().mkpath(path(dirBlocker)));

        const CommandHistory h = make({"ls"}, {"ls"});
        try {
            // In both rows something stands in the way that the save must not clear to get its job
            // done; the checks after the catch show that the blocker is still there.
            const auto failure = failureOf(h.saveToPath(path()));
            QVERIFY2(failure, "the save did not fail");
            std::rethrow_exception(failure);
        } catch (const FileError &e) {
            QVERIFY2(e.text().contains(path(named)), qPrintable(e.text()));
            QVERIFY2(e.text().contains(reason), qPrintable(e.text()));
            // what() has to carry the same message in UTF-8, for callers that see only the
            // standard exception.
            QCOMPARE(QString::fromUtf8(e.what()), e.text());
        }
        if (!blocker.isEmpty())
            QCOMPARE(readBytes(path(blocker)), QByteArray("mine"));
        if (!dirBlocker.isEmpty())
            QVERIFY(QFileInfo(path(dirBlocker)).isDir());
        QCOMPARE(h.history, QStringList{"ls"});
        // Loading what cannot be read still yields an empty instance.
        QCOMPARE(waitForTask(CommandHistory::loadFromPath(path())), CommandHistory());
    }
};

// A failure to enter the namespace does not end the run. The reason is stored, and the tests that
// mount something skip with it, or fail with it in CI. The exit status is what qExec() returns,
// which is zero when no test failed.
int main(int argc, char **argv)
{
    // Before any thread starts: the full-disk test mounts a file system of its own.
    enterOwnMountNamespace();
    QCoreApplication app(argc, argv);
    TestCommandHistory test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_command_history.moc"
