// Transitional: the whole-file operations of process_file_system.h.
#include "platform/process_file_system.h"
