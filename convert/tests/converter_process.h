#pragma once

#include <QHash>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

// Runs the built converter as a user (or a file manager) would: no display, no platform
// chosen for it, and whatever else a case asks of the child's surroundings.
namespace ConverterProcess {

struct TResult {
    int status; // the exit status; -1 when the process crashed
    QString out;
    QString err;
};

struct TSetup {
    QStringList unset;           // environment variables removed as well
    QHash<QString, QString> set; // and set
    qint64 fileSizeLimit = -1;   // RLIMIT_FSIZE of the child, in bytes
    int timeoutMs = 120000;      // only catches a hang
};

// Windows ends printed lines with CR LF, as its text files do; the words are the same.
inline QString Text(const QByteArray &bytes)
{
    return QString::fromLocal8Bit(bytes).replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

inline TResult Run(const QStringList &arguments, const TSetup &setup = {})
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    for (const QString &name : setup.unset)
        env.remove(name);
    for (auto it = setup.set.constBegin(); it != setup.set.constEnd(); ++it)
        env.insert(it.key(), it.value());
    process.setProcessEnvironment(env);
#ifdef Q_OS_UNIX
    if (setup.fileSizeLimit >= 0) {
        const rlim_t limit = rlim_t(setup.fileSizeLimit);
        process.setChildProcessModifier([limit] {
            const rlimit fsize{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &fsize);
        });
    }
#endif
    process.start(QStringLiteral(QUILLANE_CONVERT), arguments);
    // A child that cannot be waited for says why: it never started, or it hung.
    if (!process.waitForStarted(setup.timeoutMs))
        qFatal("quillane-convert did not start: %s (error %d)", qPrintable(process.errorString()),
               int(process.error()));
    if (!process.waitForFinished(setup.timeoutMs))
        qFatal("quillane-convert did not finish: %s (error %d, state %d)",
               qPrintable(process.errorString()), int(process.error()), int(process.state()));
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            Text(process.readAllStandardOutput()), Text(process.readAllStandardError())};
}

} // namespace ConverterProcess
