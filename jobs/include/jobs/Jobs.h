// The jobs that the main window and kelvor-cli share: read a memory, write
// one and verify it, convert an old fiscal memory; the way from a port the
// engineer names to the device opened; the text of a failure. One path for
// each job, whoever starts it. Every memory read from the register and every
// image built is also kept in the journal.
#pragma once

#include "jobs/Convert.h"
#include "jobs/Exchange.h"
#include "jobs/FailureText.h"
#include "jobs/JournalKeeper.h"
#include "jobs/PortDevice.h"
#include "jobs/Transfers.h"
#include "jobs/UnfinishedConversion.h"
#include "jobs/WriteGuard.h"
