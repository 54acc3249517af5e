// Upgrade runs through the window's button, in-process, on a database whose file system fills up
// in the middle of the run: embedded, and through a server of the test's own. The run tells the
// truth about the full disk, no step is blamed for another's failure, and once space is freed a
// second run completes the upgrade. The small file system is a tmpfs of the test's own, mounted in
// a mount namespace of the test process, so that it goes with the process whatever happens.
#include "AppTestSupport.h"
#include "FaultSupport.h"
#include "UpgradeFixtures.h"

#include <QtTest/QtTest>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace apptest;

namespace {

// Why the test cannot mount a file system of its own, or empty when it can.
std::string& MountUnavailable() {
    static std::string reason;
    return reason;
}

// A tmpfs of `bytes` on a folder of its own, unmounted when destroyed.
class SmallFileSystem {
public:
    explicit SmallFileSystem(size_t bytes) : path_(dir_.file("fs")) {
        std::filesystem::create_directory(path_);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
        if (mount("korvanta-test", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) !=
            0)
            error_ = std::string("mount: ") + std::strerror(errno);
    }
    ~SmallFileSystem() {
        if (error_.empty())
            umount2(path_.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    const std::string& error() const { return error_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // Takes all the free space but `left` bytes, in a file that freeSpace() removes.
    void fill(size_t left) {
        struct statvfs info {};
        statvfs(path_.c_str(), &info);
        const size_t free = size_t(info.f_bavail) * info.f_frsize;
        std::ofstream filler(file("filler"), std::ios::binary);
        const std::string block(4096, 'x');
        for (size_t written = 0; written + left < free; written += block.size())
            filler << block;
    }
    void freeSpace() { std::filesystem::remove(file("filler")); }

private:
    testsupport::TempDir dir_;
    std::string path_;
    std::string error_;
};

} // namespace

class DiskFullFaultTest : public QObject {
    Q_OBJECT

private slots:
    void fullDiskFailsItsOwnStepsOnlyAndTheNextRunCompletes_data() {
        QTest::addColumn<bool>("onServer");
        QTest::newRow("embedded") << false;
        QTest::newRow("server") << true;
    }

    void fullDiskFailsItsOwnStepsOnlyAndTheNextRunCompletes() {
        QFETCH(bool, onServer);
        if (!MountUnavailable().empty())
            QSKIP(MountUnavailable().c_str());
        SmallFileSystem fs(16 << 20);
        if (!fs.error().empty())
            QSKIP(fs.error().c_str());
        std::unique_ptr<faults::PrivateServer> server;
        fbtest::Login login = fbtest::EmbeddedLogin();
        std::string database = fs.file("dados.fdb");
        if (onServer) {
            server = std::make_unique<faults::PrivateServer>();
            login = server->sysdba();
            database = server->databaseAt(database);
        }
        fbtest::CreateDatabase(database, faults::OlderDatabase(), login);
        // A run adds about 1.5 MB to the file: the disk fills up a good way into it.
        fs.fill(500 << 10);
        WriteConnectionFiles(database, login.user, login.password);
        // A lock left behind fails a step at once instead of holding the run.
        SetConnectionParameter("WaitOnLocks", "False");

        Program program;
        const QStringList log = program.Press();
        QVERIFY2(log.filter("No space left on device").size() > 0, qPrintable(log.join('\n')));
        QVERIFY(log.back().startsWith("Atualização concluída com erros"));
        // Each failure is the step's own: none waits for or conflicts with a transaction of an
        // earlier step, nor finds its transaction spoilt by one.
        for (const QString& line : log)
            for (const char* borrowed : {"deadlock", "lock conflict", "update conflicts",
                                         "concurrent transaction", "transaction marked invalid"})
                QVERIFY2(!line.contains(borrowed), qPrintable(line));

        // Space freed, the same window completes the upgrade.
        fs.freeSpace();
        const QStringList again = program.Press().mid(log.size());
        QCOMPARE(again.back(), QString(CompletionLine));
        QCOMPARE(QString::fromStdString(fixtures::UpgradedSchemaDifferences(database, login)),
                 QString());
    }
};

int main(int argc, char** argv) {
    // Mounts made from here on belong to this process alone and end with it.
    if (geteuid() != 0)
        MountUnavailable() = "mounting a small file system needs root";
    else if (unshare(CLONE_NEWNS) != 0 ||
             mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        MountUnavailable() = std::string("no mount namespace of its own: ") + std::strerror(errno);
    return apptest::RunTests<DiskFullFaultTest>(argc, argv);
}

#include "DiskFullFaultTest.moc"
