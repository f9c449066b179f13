// The look of the tablet system's seventh version and later: table cells
// whose background lets the table's own show through. (Its other part, no
// screen's content under the bars, is how the kit's containers always lay
// their screens out: below a navigation bar, above a tab bar.)
#pragma once

class JQUIAdaptation
{
  public:
    // The appearance of the table cells made from now on. Main thread.
    static void uiAdaptationForiOS7();
};
