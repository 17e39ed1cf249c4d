#pragma once
// Message boxes of the libraries, shown through whatever user interface the program attaches.
// Without one, every box is answered at once as a user who declines would answer it.

namespace platform {

enum class MessageBoxButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MessageBoxIcon { None, Stop, Question, Warning, Information };
enum class MessageBoxAnswer { Ok, Cancel, Yes, No };

// caption and text are CP932, as the system's own texts are.
using MessageBoxHandler = MessageBoxAnswer (*)(const char* caption, const char* text, MessageBoxButtons buttons,
                                               MessageBoxIcon icon);

// Null restores the default: Ok for an Ok box, Cancel for Ok/Cancel, No for the Yes/No boxes.
void SetMessageBoxHandler(MessageBoxHandler handler);

MessageBoxAnswer ShowMessageBox(const char* caption, const char* text, MessageBoxButtons buttons, MessageBoxIcon icon);

}  // namespace platform
