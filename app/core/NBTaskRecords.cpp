/*
 * Answers a task's thumbnail text from the held value and its two content keys.
 */
#include "NBTaskRecords.h"

#include "NBCoreServices.h"

NBText NBVaveriCellData::strSmallShotUrl()
{
    return NBCoreServices::lazyThumbnailUrl(strSmallShotUrl_, strGcidHex, strCidHex);
}

NBText NBLocalCellData::strThumPath()
{
    return NBCoreServices::lazyThumbnailUrl(strThumPath_, strGcid, strCID);
}
