Welcome, grab a seat and say hello.
Be kind, be curious, be on topic.
Today's forecast: friendly chat with a chance of puns.
Questions welcome, patience appreciated.
Share something you learned this week.
Remember to stretch and drink some water.
Good conversation is the best firewall.
No question is too small for this channel.
Keep calm and read the help file.
What are you building today?
A tidy channel is a happy channel.
Say hello to the newcomers.
