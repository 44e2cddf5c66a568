#pragma once

#include <QPoint>
#include <QPointer>

class TImageControl;

// The program-wide interaction state, held once and shared by every window operation.
// CurrentPicture is a guarded pointer: it becomes null by itself when its control is
// destroyed, so no path can leave it dangling.
struct TInteractionState {
    QPointer<TImageControl> CurrentPicture;
    bool Dragging = false;
    // Where the press that started the drag hit the pressed picture, in its own pixels.
    QPoint DragStart;
    // Set by a double-click; the next press on a picture only clears it.
    bool IgnoreNextMouseDown = false;
};

TInteractionState &Interaction();
