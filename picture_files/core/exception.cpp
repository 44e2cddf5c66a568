/*
 * Turns a caught failure into report text by rethrowing it and letting the first matching handler
 * choose the wording.
 */
#include "exception.h"

#include <new>

QString FailureText(const std::exception_ptr &failure)
{
    if (!failure)
        return {};
    QString message;
    try {
        std::rethrow_exception(failure);
    } catch (const Exception &e) {
        // Must precede the std::exception handler, which would also match.
        message = e.Message();
    } catch (const std::bad_alloc &) {
        message = Messages::OutOfMemory;
    } catch (const std::exception &e) {
        message = QString::fromLocal8Bit(e.what());
    } catch (...) {
    }
    // The empty test comes first because back() needs a character.
    if (message.isEmpty() || message.back().unicode() <= 46)
        return message;
    return message + QLatin1Char('.');
}
