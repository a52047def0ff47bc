// lib.textio: character streams, standard streams and number conversion.
#pragma once
#include "textio/charprinter.h"
#include "textio/charreader.h"
#include "textio/charwriter.h"
#include "textio/stdio.h"
#include "textio/strconv.h"
