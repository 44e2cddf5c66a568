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
QUILLANE_EXCEPTION(ENotInPalette, Exception, ConvertTexts::NotInPalette)
QUILLANE_EXCEPTION(ENoPalette, Exception, ConvertTexts::NoPalette)
QUILLANE_EXCEPTION(EBadPalette, Exception, ConvertTexts::BadPalette)
QUILLANE_EXCEPTION(ENoPictures, Exception, ConvertTexts::NoPictures)
QUILLANE_EXCEPTION(ECannotCreateFolder, Exception, ConvertTexts::CannotCreateFolder)
