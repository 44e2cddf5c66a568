#pragma once

#include "convert_texts.h"
#include "exception.h"

// The converter's own failures, each with its text from ConvertTexts.
QUILLANE_EXCEPTION(ECannotWrite, Exception, ConvertTexts::CannotWrite)
QUILLANE_EXCEPTION(ETooManyColours, Exception, ConvertTexts::TooManyColours)
QUILLANE_EXCEPTION(EReductionFailed, Exception, ConvertTexts::ReductionFailed)
QUILLANE_EXCEPTION(EEmptyPicture, Exception, ConvertTexts::EmptyPicture)
QUILLANE_EXCEPTION(ETooLargeForXyz, Exception, ConvertTexts::TooLargeForXyz)
QUILLANE_EXCEPTION(ENoMetafileThumbnail, Exception, ConvertTexts::NoMetafileThumbnail)
