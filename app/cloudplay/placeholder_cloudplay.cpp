#include "placeholder_cloudplay.h"

#include "zeb_ffdec.h"

void NBLogicPlayer::setDisableDolby(bool disable)
{
    zeb_disable_dolby.store(disable ? 1 : 0);
}
