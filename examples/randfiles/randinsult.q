You have the rhythm of a dropped drawer of spoons.
Your typing speed could lose a race to a snail on holiday.
You bring the energy of a damp paper bag.
Even your echo asks for a second opinion.
Your jokes arrive by slow boat.
You are the human version of a buffering icon.
Your sense of direction would get lost in a hallway.
You have the charm of a squeaky shopping trolley.
Your ideas need a map and a flashlight.
You could make a sundial run late.
Your dance moves frighten the houseplants.
You are as useful as a chocolate teapot.
