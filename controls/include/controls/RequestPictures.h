// The small pictures that mark a work request wherever it is listed or
// shown: a discussion is going on, it is overdue, it is flagged. Drawn here
// so that the lists and the work-request window show the same marks.
#pragma once

#include <QPixmap>

// A speech bubble, 8 x 16 pixels.
QPixmap DiscussPicture();
// A clock face, 18 x 16 pixels.
QPixmap ClockPicture();
// A red pennant on a pole, 13 x 15 pixels.
QPixmap FlagPicture();
