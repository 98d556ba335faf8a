#include "client/pages/PageMakers.h"

St_PageMakers& PageMakers()
{
    static St_PageMakers makers; // UI thread only
    return makers;
}
