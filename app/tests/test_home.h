#pragma once

// Points HOME and the XDG folders at a fresh, empty temporary folder before the
// application starts, so that nothing a test does reaches the user's own home, and
// tells what appeared there.

#include <QDir>
#include <QDirIterator>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>

class TEmptyHome {
public:
    TEmptyHome()
    {
        const QByteArray home = QFile::encodeName(dir_.path());
        qputenv("HOME", home);
        qputenv("XDG_CONFIG_HOME", home + "/.config");
        qputenv("XDG_CACHE_HOME", home + "/.cache");
        qputenv("XDG_DATA_HOME", home + "/.local/share");
        qputenv("XDG_STATE_HOME", home + "/.local/state");
        Current() = this;
    }
    ~TEmptyHome() { Current() = nullptr; }

    // Every file and folder now under the home, relative to it.
    QStringList Written() const
    {
        QStringList found;
        QDirIterator it(dir_.path(),
                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            found << QDir(dir_.path()).relativeFilePath(it.next());
        found.sort();
        return found;
    }

    // For a test's main: its result, failed when anything was written into the home.
    int Checked(int result) const
    {
        const QStringList written = Written();
        if (written.isEmpty())
            return result;
        std::fprintf(stderr, "FAIL: written into the home: %s\n",
                     qPrintable(written.join(QStringLiteral(", "))));
        return result ? result : 1;
    }

    static TEmptyHome *&Current()
    {
        static TEmptyHome *current = nullptr;
        return current;
    }

private:
    QTemporaryDir dir_;
};
