// The stereo engine interface as the system uses it.
#pragma once
#include "zelExport.h"
#include "zelTypes.h"
#include "zelSources.h"
#include "zelProcess.h"
#include "zelFiles.h"
