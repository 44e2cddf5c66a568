/*
 * Hands out one mutable state by reference.
 */
#include "interaction_state.h"

TInteractionState &Interaction()
{
    // Built on the first call; changes persist across calls.
    static TInteractionState state;
    return state;
}
