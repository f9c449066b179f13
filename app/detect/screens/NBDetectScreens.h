// The in-app browser's screens as the application sees them: one call
// registers the browser ("DetectViewController", which the main screen's
// find-resource button opens) with NBScreens, and the layouts of the
// browser, its address box and engine menu, the start page, the detected
// resource list and the quick-link screens. Call once before launch.
#pragma once

void NBRegisterDetectScreens();
