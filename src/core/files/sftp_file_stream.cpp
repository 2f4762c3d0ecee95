#include "core/files/sftp_client.h"
