// The application's set-up of the UI framework at launch: the framework
// object with the main window and the logic centre as its bus centre, the
// message-box, modal-control and reporter services, and the skin. Called
// once, on the main thread, before any screen is built.
#pragma once

#include <memory>

class QZProtoCenter;

namespace ui
{
class Window;
}

void configQZFramework(const std::shared_ptr<ui::Window> &window,
                       const std::shared_ptr<QZProtoCenter> &protoCenter);
