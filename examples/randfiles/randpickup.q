Are you a keyboard? Because you are just my type.
Do you have a name, or can I call you mine for a chat?
Are you a server? Because I feel a strong connection.
You must be a ping, because my heart just replied.
Is your name Wi-Fi? Because I am feeling a connection.
Are you a comet? Because you lit up the channel.
You must be a good book, I cannot stop reading your messages.
Are you a cup of tea? Because you warm up the room.
Do you like puzzles? Because we fit together nicely.
Are you the sun? Because this channel got brighter.
You must be a song, because you are stuck in my head.
If you were a vegetable you would be a cute-cumber.
