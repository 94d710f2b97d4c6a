/*
 * Counts open modal boxes: each ModalBoxUp raises one shared count for its life, and the last one
 * to go calls the installed handler.
 */
#include "console/ui/window/ModalBoxes.h"

#include <utility>

namespace console
{
namespace
{

int boxesUp = 0;
BoxesAnsweredHandler answeredHandler;

} // namespace

ModalBoxUp::ModalBoxUp()
{
    ++boxesUp;
}

ModalBoxUp::~ModalBoxUp()
{
    // A box closing inside another box does not call the handler.
    if (--boxesUp == 0 && answeredHandler)
        answeredHandler();
}

bool isModalBoxUp()
{
    return boxesUp > 0;
}

BoxesAnsweredHandler setBoxesAnsweredHandler(BoxesAnsweredHandler handler)
{
    std::swap(answeredHandler, handler);
    return handler;
}

} // namespace console
