#pragma once
// The editor's runs on a real X server: a test program runs itself again under xvfb-run with a
// flag in its environment; the inner run does the work on the server, and its exit code tells
// the outer test how it went.
#include <QRect>
#include <QString>

class ProfileStore;

// Whether xvfb-run is installed (the outer test is skipped without it).
bool XvfbRunAvailable();
// Runs this program again under xvfb-run on a 1024 x 700 screen with innerFlag set, the Qt
// platform being the X server's; forwardOutput shows the inner run's output. The inner run's
// exit code, or -1 when it did not end within timeoutMs.
int RunSelfOnXServer(const char* innerFlag, int timeoutMs, bool forwardOutput = false);

// The folder the screenshots go into: the one the environment variable names, else fallback;
// made when missing.
QString ScreenshotFolder(const char* variable, const QString& fallback);
// Saves an area of the X server's screen as a PNG file; false when it could not be written.
bool SaveScreenArea(const QString& path, const QRect& area);
// Places the main frame at the top left of the screen with that size, through the profile it
// reads at start-up.
void PlaceMainFrame(ProfileStore& store, int width, int height);
