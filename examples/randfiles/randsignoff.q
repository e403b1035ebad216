Off to count the stars for a while.
Gone to water the plants.
Back after a well-earned nap.
The kettle is calling, goodbye for now.
Closing the shop for the night.
Taking the long road home.
Leaving the lights on for you.
See you on the other side of the server.
Time to recharge the batteries.
Folding up the tent and heading out.
Going quiet, but still listening to the wind.
Until next time, keep the channel tidy.
