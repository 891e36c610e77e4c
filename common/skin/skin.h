#pragma once

// The whole skin toolkit.
#include "skin/image_ex.h"
#include "skin/memory_dc.h"
#include "skin/skin_button.h"
#include "skin/skin_control.h"
#include "skin/skin_dialog.h"
#include "skin/skin_helpers.h"
#include "skin/skin_manager.h"
#include "skin/skin_progress.h"
