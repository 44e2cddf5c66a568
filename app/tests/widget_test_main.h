#pragma once

#include "formats.h"
#include "test_home.h"

#include <QApplication>
#include <QTest>

// The main of a widget test: an empty home, the picture formats registered as the
// program registers them and the "Windows" style whose metrics the layout assumes. The
// test fails when anything was written into the home.
#define QUILLANE_WIDGET_TEST_MAIN(TestClass)                                                       \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        TEmptyHome home;                                                                           \
        TFormatsRegistration formats;                                                              \
        QApplication application(argc, argv);                                                      \
        QApplication::setStyle(QStringLiteral("Windows"));                                         \
        TestClass test;                                                                            \
        return home.Checked(QTest::qExec(&test, argc, argv));                                      \
    }
