#include "NBScreenKit.h"

std::shared_ptr<NBUILayer> &NBCurrentUILayer()
{
    static std::shared_ptr<NBUILayer> layer;
    return layer;
}
