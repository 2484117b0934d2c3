#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Runs a program of this build (offscreen, in a private home under home) twice: the
// second start ends at once with 0 and leaves the first untouched; after the first is
// killed, a new start runs (a crashed instance blocks nothing).
inline void VerifySingleInstance(const QString& program, const QTemporaryDir& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_RUNTIME_DIR", home.path());
    QProcess first, second, third;
    for (QProcess* p : {&first, &second, &third})
        p->setProcessEnvironment(env);
    first.start(program);
    QVERIFY(first.waitForStarted(5000));
    QTest::qWait(1500);
    QCOMPARE(first.state(), QProcess::Running);
    second.start(program);
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(first.state(), QProcess::Running); // untouched
    first.kill();
    QVERIFY(first.waitForFinished(5000));
    third.start(program);
    QVERIFY(third.waitForStarted(5000));
    QTest::qWait(1500);
    QCOMPARE(third.state(), QProcess::Running);
    third.kill();
    third.waitForFinished(5000);
}
