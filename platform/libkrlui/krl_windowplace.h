// Where the programs' windows open and how they stack: every dialog (and every box, which is a
// dialog too) opens within the screen that shows its parent, also when it grows while shown;
// and an open modal box or dialog stays above a window the program raises by itself (the
// message console, the main window shown again), so the user's clicks reach it.
#pragma once

class QWidget;

// Moves a top-level window so that its frame lies within the available geometry of the screen
// that shows its parent (its own screen without a parent); a frame larger than that keeps its
// left and top edges in view; a maximized, full-screen or minimized window stays. 1 when it
// moved.
int KRL_PlaceInScreen(QWidget* window);
// Installs, once per application, the filter that places every dialog when it shows and when
// the program resizes it while shown (a resize by the user is left alone).
// KRL_SetupApplication calls it.
void KRL_InstallDialogPlacement();
// Raises the visible modal windows again, the outermost first, so that the innermost is on
// top: called after the program raised a window of its own.
void KRL_RaiseModalWindows();
