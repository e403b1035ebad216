Time for a little walk outside.
The door is that way, mind the step.
Come back when the kettle has cooled.
Out you go, and take your umbrella.
This channel needs a short breather from you.
Your ticket for this ride has expired.
Off to the penalty box for a while.
Please return your library card at the desk.
A gentle push towards the exit.
Try again after a cup of tea.
The bouncer says not tonight.
That is enough excitement for one day.
Rules are rules, see you later.
