#pragma once

#include <QIcon>

// The window's icon: the installed theme's "quillane", else the copy built into the program.
QIcon ApplicationIcon();

// Qt's own texts (the file dialog's buttons, columns and "Look in", the context menus of
// text fields, the message box's button) in Spanish, like the rest of the window: from
// Qt's installed translations on Linux, from the copy built into the program on Windows.
// False, and English texts, when they are not installed.
bool InstallQtTranslations();
