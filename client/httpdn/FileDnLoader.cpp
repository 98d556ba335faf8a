#include "client/httpdn/FileDnLoader.h"
