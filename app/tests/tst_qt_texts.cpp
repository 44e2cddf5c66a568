#include "desktop_integration.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <memory>

// Qt's own texts in the Windows program: the copy of Qt's Spanish translation built into
// it, since a Windows Qt has no translations folder (the Linux window's test checks the
// installed one).
class TestQtTexts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void spanish();
};

void TestQtTexts::spanish()
{
    QVERIFY(InstallQtTranslations());
    // The error report's one button, as Qt's platform theme names it.
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "OK"), QStringLiteral("Aceptar"));
    QLineEdit edit;
    const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList texts;
    for (const QAction *action : menu->actions())
        if (!action->isSeparator())
            texts << action->text().section(QLatin1Char('\t'), 0, 0); // without the shortcut
    QVERIFY2(texts.contains(QStringLiteral("&Deshacer")), qPrintable(texts.join(", ")));
    QVERIFY2(texts.contains(QStringLiteral("&Pegar")), qPrintable(texts.join(", ")));
    QVERIFY2(!texts.contains(QStringLiteral("&Undo")), qPrintable(texts.join(", ")));
}

QTEST_MAIN(TestQtTexts)
#include "tst_qt_texts.moc"
