// The real Fennimar program, started twice: one instance per user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace {

constexpr int kStartWaitMs = 90000;

class Fennimar {
public:
    // `sandboxOff`: as root, with the administrator's setting that lets the
    // browser engine run without its sandbox.
    explicit Fennimar(const QString& root, bool sandboxOff = true) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("FENNIMAR_REGISTRY_DIR", root + "/registry");
        env.insert("XDG_RUNTIME_DIR", root + "/run");
        env.insert("FENNIMAR_AUTOANSWER_BOXES", "1");
        env.insert("FENNIMAR_TRACE", "1");
        // A time server file in the build's program folder must never make
        // the test set the machine's clock.
        env.insert("FENNIMAR_CLOCK_SETTER", "record:" + root + "/clock.txt");
        if (!sandboxOff) {
            env.remove("QTWEBENGINE_DISABLE_SANDBOX");
            env.insert("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
        } else if (geteuid() == 0) {
            env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
        }
        process_.setProcessEnvironment(env);
        process_.setProgram(QStringLiteral(FENNIMAR_EXE));
    }
    ~Fennimar() {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(10000)) {
                process_.kill();
                process_.waitForFinished(5000);
            }
        }
    }
    void Start() {
        process_.start();
        ASSERT_TRUE(process_.waitForStarted(10000));
    }
    // Reads standard error until `text` shows up, the program ends or time runs out.
    bool WaitForOutput(const QString& text, int ms) {
        QDeadlineTimer deadline(ms);
        while (!Output().contains(text)) {
            if (process_.state() == QProcess::NotRunning || deadline.hasExpired()) return false;
            process_.waitForReadyRead(100);
            err_ += QString::fromUtf8(process_.readAllStandardError());
        }
        return true;
    }
    QString Output() {
        err_ += QString::fromUtf8(process_.readAllStandardError());
        return err_;
    }
    QProcess& process() { return process_; }

private:
    QProcess process_;
    QString err_;
};

TEST(FennimarProgram, SecondStartShowsTheNoticeAndLeavesTheFirstRunning) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    ASSERT_EQ(mkdir((temp.path() + "/run").toUtf8().constData(), 0700), 0);

    Fennimar first(temp.path());
    first.Start();
    // With an empty start page address the program runs offline on the
    // local login page.
    ASSERT_TRUE(first.WaitForOutput("Fennimar loaded:", kStartWaitMs))
        << first.Output().toStdString();
    const QString loaded = first.Output();
    EXPECT_TRUE(loaded.contains(QStringLiteral("/html/企业端系统登录.htm")))
        << loaded.toStdString();
    EXPECT_TRUE(loaded.contains(QStringLiteral("caption=Fennimar——您现在正在进行离线开票！")))
        << loaded.toStdString();
    EXPECT_TRUE(loaded.contains(QStringLiteral("title=企业端系统登录"))) << loaded.toStdString();
    // The engine's notice of the sandbox turned off goes to the log, not here.
    EXPECT_FALSE(loaded.contains(QStringLiteral("Sandboxing disabled"))) << loaded.toStdString();

    Fennimar second(temp.path());
    second.Start();
    ASSERT_TRUE(second.process().waitForFinished(30000));
    EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process().exitCode(), 0);
    const QString notice = second.Output();
    EXPECT_TRUE(notice.contains(QStringLiteral("[提醒] 当前已经有一个Fennimar在运行中.")))
        << notice.toStdString();
    EXPECT_FALSE(notice.contains(QStringLiteral("Fennimar loaded:"))) << notice.toStdString();

    // The first one is untouched.
    EXPECT_EQ(first.process().state(), QProcess::Running);
    EXPECT_FALSE(first.Output().contains(QStringLiteral("[提醒]")));
}

// Run as root, the browser engine would end the program with a line of its
// own and no window; the program says why in a box instead, unless the
// administrator turned the engine's sandbox off (the test above).
TEST(FennimarProgram, AsRootWithTheSandboxOnSaysWhyInABox) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    ASSERT_EQ(mkdir((temp.path() + "/run").toUtf8().constData(), 0700), 0);
    Fennimar program(temp.path(), /*sandboxOff=*/false);
    program.Start();
    ASSERT_TRUE(program.process().waitForFinished(30000));
    EXPECT_EQ(program.process().exitCode(), 1);
    const QString box = program.Output();
    EXPECT_TRUE(box.contains(QStringLiteral("[Fennimar] Fennimar不能以系统管理员（root）身份运行")))
        << box.toStdString();
    EXPECT_TRUE(box.contains(QStringLiteral("请以普通用户身份"))) << box.toStdString();
    EXPECT_FALSE(box.contains(QStringLiteral("Running as root"))) << box.toStdString();
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
