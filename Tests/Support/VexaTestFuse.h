#pragma once

#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace vexa::test {

// A small file system of the test's own, kept in memory and served by a thread of the test
// process straight over /dev/fuse, mounted (root only) on a folder it makes, open to every
// process. A test makes one, works below mountPoint() with ordinary calls (files there can back
// loop devices), and switches how it answers at any time with setMode():
//     TestFuse fuse;  ASSERT_TRUE(fuse.isValid()) << fuse.error().toStdString();
//     fuse.setMode(TestFuse::Mode::hang);  // callers now wait in the kernel; pendingRequests()
//     fuse.setMode(TestFuse::Mode::prompt); // ... and are answered
// A call meant to wait is made by another process (or thread): the test's own thread must stay
// free to switch the mode back.
// The destructor answers what is held, unmounts (cutting the connection off and lazily when
// something still uses it) and removes the folder. A test process that dies takes the
// connection with it: callers then get an error instead of waiting.
class TestFuse {
public:
    enum class Mode {
        prompt,     // answers every request at once
        late,       // answers every request delayMs after it came
        statfsLate, // answers statfs delayMs late, the rest at once
        writesLate, // answers each write delayMs late, the rest at once
        hang,       // takes every request and answers none until the mode changes
        onlyStatfs, // answers statfs at once and holds every other request, as hang does
        onlyRoot,   // answers statfs and what concerns its root folder at once, holds the rest
    };

    // Mounted with file system type "fuse.<name>" and source `name`, on a new folder in `folder`
    // (a new temporary folder when empty).
    explicit TestFuse(const QString& name = QStringLiteral("testfs"), const QString& folder = {});
    ~TestFuse();
    TestFuse(const TestFuse&) = delete;
    TestFuse& operator=(const TestFuse&) = delete;

    bool isValid() const;
    QString error() const { return error_; }
    QString mountPoint() const { return mountPoint_; }
    QString fileSystemType() const { return QStringLiteral("fuse.") + name_; }

    // Any thread, any time. A request waiting for its answer is answered by the new mode's
    // rule, counted from when it came: switching to prompt answers everything held at once.
    void setMode(Mode mode, int delayMs = 0);
    // Requests taken from the kernel and not answered yet (delayed or held).
    int pendingRequests() const;
    // Those of them asked by `pid` or a process below it, as things stood when each came: what
    // another program on the machine asks of this file system is not counted.
    int pendingRequestsFrom(qint64 pid) const;
    // Who asked each pending request, for a failure's message: its kind, node and asker, with
    // the processes above the asker.
    QString pendingAskers() const;

    class Server;

private:
    void unmount();

    QString name_;
    QTemporaryDir dir_;
    QString mountPoint_;
    QString error_;
    int fd_ = -1;
    bool mounted_ = false;
    std::unique_ptr<Server> server_;
};

} // namespace vexa::test
